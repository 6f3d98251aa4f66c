#pragma once
// VerdictWorker: the thread routine that decides one accepted layer request, stores the verdict in
// the `VerdictTable` and signals the layer's event; OnOverrideExpiry: the state server window's
// WM_TIMER handler that ends an override.
//
// Order of one worker: wait for `ReadyEvent`; web request (override check, `SiteCache`, service),
// other text (site rules, service), or connection (custom rules, for action 3 the override check,
// cache and service); on a block with show-blocked set, the blocked-site dialog (one worker at a
// time through `BlockedDialogGate`, interim verdict 7) and the override grant; then the final
// verdict. Locks are taken only in the orders listed in verdict_state.h.
//
// Threads: any number of workers run at once, one per request; a worker's dialog runs on its own
// thread. OnOverrideExpiry runs on the window's thread. The environment below is set once at
// start-up, before the first worker starts.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "control/core/layer_request.h"
#include "control/service/service_query.h"
#include "framework/core/message.h"

namespace control {

// What the blocked-site dialog is given.
struct BlockedSitePromptInput {
  std::string site;         // the text shown as the blocked site
  std::string user;
  std::string group;
  std::int32_t blocked_categories = 0;  // the site's categories the user's mask blocks
  bool all_overridable = false;         // every blocked category may be overridden
  bool rule_blocked = false;            // a custom rule blocked the connection
};

inline constexpr int kOverrideUnitMinutes = 0;  // any other unit: hours
inline constexpr int kOverrideScopeAll = 1;     // any other scope: this site only

// What the blocked-site dialog hands back.
struct BlockedSitePromptResult {
  int result = 2;  // IDOK (1): an override was asked for; anything else leaves the block
  std::string password;
  double duration = 0;
  int unit = kOverrideUnitMinutes;
  int scope = 0;
};

// The seams to the user interface and the service. Unset members: the service endpoint of the
// application's resources, no dialog (the block stands), no message box.
struct VerdictWorkerEnvironment {
  std::function<ServiceEndpoint()> endpoint;
  // Runs the blocked-site dialog modally on the calling worker thread.
  std::function<BlockedSitePromptResult(const BlockedSitePromptInput&)> show_blocked_site;
  // Shows a text in the framework's message box (OK button, exclamation icon) on the calling thread.
  std::function<void(const std::string& text)> show_message;
  // A request blocked while its show-blocked copy is 0 (no dialog): the site to tell the person
  // about (a web request's host, else what the dialog would show), on the deciding thread.
  std::function<void(const std::string& site)> tell_blocked;
};

// Replaces the environment. Call before workers run (or between tests, with none running).
void SetVerdictWorkerEnvironment(VerdictWorkerEnvironment environment);

// Resource string shown when an override password is wrong.
inline constexpr std::uint32_t kOverrideFailedString = 82;

// Thread entry: decides `request` and frees it. Never throws: a framework error stores verdict 0
// and signals the layer's event.
void VerdictWorker(std::unique_ptr<LayerRequest> request);

// The window's shortcut for a request that needs no worker thread: decides it on the calling
// thread, stores the verdict and signals the layer's event, exactly as VerdictWorker would, when
// the verdict needs no wait (a login not yet completed, a rule table lock held by a worker), no
// service query and no blocked-site dialog, as for a warm cache. False, with nothing stored,
// signalled, traced or cached, when the request needs VerdictWorker.
bool DecideOnTheSpot(const LayerRequest& request);

// WM_TIMER of the state server window with timer `id`: kills the timer and ends its override (the
// site entry, or without one the override of all categories). The caller passes the message on
// to the default handling.
void OnOverrideExpiry(framework::HWND window, framework::UINT_PTR id);

}  // namespace control
