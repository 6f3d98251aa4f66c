/*
 * Keeps the single preferences window in a function-local static unique_ptr and exposes it to the
 * state server window through UI hooks that are installed once. Opening creates the window on
 * first use, raises it and selects a section. The closed hook resets the pointer, which destroys
 * the window. The logout hook reports a missing window as false and the panel hook reports it as
 * null.
 */
#include "control/ui/preferences_host.h"

#include <memory>

#include "control/core/control_ui.h"
#include "control/core/state_server_window.h"
#include "control/ui/preferences_window.h"

namespace control {
namespace {

// The one window; main thread only.
std::unique_ptr<PreferencesWindow>& Window() {
  static std::unique_ptr<PreferencesWindow> window;
  return window;
}

// Setting topmost and then clearing it keeps the current position and size, both taken from the
// window's own rectangle.
void ComeInFront(PreferencesWindow& window) {
  framework::RECT rect = window.GetWindowRect();
  int width = rect.right - rect.left;
  int height = rect.bottom - rect.top;
  window.SetWindowPos(framework::HWND_TOPMOST, rect.left, rect.top, width, height, framework::SWP_SHOWWINDOW);
  window.SetWindowPos(framework::HWND_NOTOPMOST, rect.left, rect.top, width, height, framework::SWP_SHOWWINDOW);
}

}  // namespace

void OpenPreferencesWindow(StateServerWindow& server, const std::string& section, bool close_after_login) {
  std::unique_ptr<PreferencesWindow>& window = Window();
  if (!window) {
    auto created = std::make_unique<PreferencesWindow>(&server);
    created->set_close_after_login(close_after_login);
    // When Create fails, the new object is dropped and Window() stays empty, so the next open
    // tries again.
    if (!created->Create()) return;
    created->ShowWindow(framework::SW_SHOW);
    window = std::move(created);
  }
  // The state server window is hidden: bringing it to the top changes nothing to be seen.
  window->SetWindowPos(framework::HWND_TOP, 0, 0, 0, 0, framework::SWP_NOMOVE | framework::SWP_NOSIZE);
  if (close_after_login) ComeInFront(*window);
  if (!section.empty()) window->SelectSectionByName(section);
}

void InstallPreferencesWindow(StateServerWindow& server) {
  ControlUiHooks& hooks = UiHooks();
  StateServerWindow* owner = &server;
  // The hooks keep a raw pointer to the server and dereference it on every call.
  hooks.open_preferences = [owner] { OpenPreferencesWindow(*owner, "", false); };
  hooks.open_preferences_for_login = [owner](const std::string& section) {
    OpenPreferencesWindow(*owner, section, true);
  };
  hooks.preferences_logout = [] {
    if (!Window()) return false;
    Window()->UserLogout();
    return true;
  };
  hooks.preferences_closed = [] { Window().reset(); };
  hooks.preferences_panel = []() -> PreferencesPanel* { return Window().get(); };
}

}  // namespace control
