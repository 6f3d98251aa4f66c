/*
 * Picks and starts the UI backend. ChooseUiBackend honours the forcing variable first. Otherwise
 * it takes GTK when DISPLAY or WAYLAND_DISPLAY is non-empty, else headless. StartUiBackend applies
 * that choice to the real environment and falls back to headless when the chosen backend does not
 * start.
 */
#include "framework/backend/ui_backend.h"

#include <cstdlib>
#include <string_view>

#include "framework/backend/gtk/gtk_backend.h"
#include "framework/backend/session/session_endpoint.h"
#include "framework/html/html_view_factory.h"
#include "framework/html/recording_html_view.h"

namespace framework {

UiBackend ChooseUiBackend(const std::function<const char*(const char*)>& lookup) {
  const char* forced = lookup(kUiBackendVariable);
  if (forced && std::string_view(forced) == "gtk") return UiBackend::kGtk;
  if (forced && std::string_view(forced) == "headless") return UiBackend::kHeadless;
  if (forced && std::string_view(forced) == "session") return UiBackend::kSession;
  // Any other forced value falls through to here; an empty display variable counts as unset.
  for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = lookup(display);
    if (value && *value) return UiBackend::kGtk;
  }
  return UiBackend::kHeadless;
}

UiBackend StartUiBackend(bool serves_session) {
  UiBackend chosen = ChooseUiBackend([](const char* name) { return std::getenv(name); });
  // A program that does not serve sessions chooses again as if the variable were unset, so
  // QUORIN7_UI=session with DISPLAY=:0 gives GTK.
  if (chosen == UiBackend::kSession && !serves_session) {
    chosen = ChooseUiBackend([](const char* name) {
      return std::string_view(name) == kUiBackendVariable ? nullptr : std::getenv(name);
    });
  }
  if (chosen == UiBackend::kGtk && StartGtkBackend()) return UiBackend::kGtk;
  if (chosen == UiBackend::kSession && StartSessionEndpoint()) {
    // From here on, every HTML view the factory makes is a RecordingHtmlView.
    SetHtmlViewFactory([](const std::string& http_agent) { return std::make_unique<RecordingHtmlView>(http_agent); });
    return UiBackend::kSession;
  }
  return UiBackend::kHeadless;
}

}  // namespace framework
