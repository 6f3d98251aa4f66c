/*
 * Gives a browser engine context this process's forwarding proxy, but only when the hosts file
 * yields at least one redirection; otherwise the context is left as it was.
 */
#include "framework/backend/gtk/gtk_engine_proxy.h"

#include <memory>

#include "framework/backend/gtk/forwarding_proxy.h"
#include "platform/host_redirects.h"

namespace framework {

void RouteThroughHostRedirections(WebKitWebContext* context) {
  // The hosts file is read anew on each call, while the proxy below is started at most once.
  if (platform::ReadHostRedirects(platform::HostsFile()).empty()) return;
  // Lives until exit, when its destructor ends its connections and joins its threads.
  static const std::unique_ptr<ForwardingProxy> proxy = ForwardingProxy::Start();
  // A failed Start stays null for every later call, and each context then keeps its own proxy
  // handling.
  if (!proxy) return;
  // With a null ignore list no host bypasses the proxy, so every load goes through it.
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy->Url().c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                         WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

}  // namespace framework
