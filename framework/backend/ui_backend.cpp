#include "framework/backend/ui_backend.h"

#include <cstdlib>
#include <string_view>

#include "framework/backend/gtk/gtk_backend.h"

namespace framework {

UiBackend ChooseUiBackend(const std::function<const char*(const char*)>& lookup) {
  const char* forced = lookup(kUiBackendVariable);
  if (forced && std::string_view(forced) == "gtk") return UiBackend::kGtk;
  if (forced && std::string_view(forced) == "headless") return UiBackend::kHeadless;
  for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = lookup(display);
    if (value && *value) return UiBackend::kGtk;
  }
  return UiBackend::kHeadless;
}

UiBackend StartUiBackend() {
  UiBackend chosen = ChooseUiBackend([](const char* name) { return std::getenv(name); });
  if (chosen == UiBackend::kGtk && StartGtkBackend()) return UiBackend::kGtk;
  return UiBackend::kHeadless;
}

}  // namespace framework
