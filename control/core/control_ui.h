#pragma once
// The user-interface pieces that start-up and the state server window call but that live in other
// parts of the program (login dialog, preferences window, tray menus, message boxes). Each is a
// function installed at start-up by the piece that provides it; an empty one means the piece is not
// in this build, and the caller then does what it would do with that window closed (documented at
// each hook). The program's trace is control/trace/trace.h.
//
// Threads: the hooks are installed before the message loop starts and only read afterwards; they
// are called on the main thread, except MessageBox, which workers call as well.
#include <cstdint>
#include <functional>
#include <string>

#include "framework/core/message.h"
#include "framework/ui/message_box.h"  // the box types (MB_...) and results (IDOK, IDCANCEL)

namespace control {

// The open preferences window as the login sees it: the status bar and the pages it shows.
class PreferencesPanel {
 public:
  // SB_SETTEXT on status part 0 (progress), 1 (login state) or 2 (user name).
  virtual void SetStatusText(int part, const std::string& text) = 0;
  // True while an administrator is logged in in the window.
  virtual bool AdminMode() const = 0;
  // Navigates to the stored page `page` ("USERLOGOUT.HTM") of the resource library.
  virtual void ShowPage(const std::string& page) = 0;

 protected:
  ~PreferencesPanel() = default;
};

// The id of the state server window's notification icon.
inline constexpr framework::UINT kTrayIconId = 1000;

struct ControlUiHooks {
  // The login dialog (template 140), run modally; returns IDOK or IDCANCEL. Empty: no dialog is
  // shown and the caller goes on as if it had been closed without cancelling.
  std::function<int()> run_login_dialog;
  // Opens (or brings up) the preferences window. Empty: nothing happens.
  std::function<void()> open_preferences;
  // The preferences window's logout; true when the window exists and handled it.
  std::function<bool()> preferences_logout;
  // The preferences window has closed (OK or Cancel): destroy it.
  std::function<void()> preferences_closed;
  // The preferences window while it is open, else null. Empty: never open.
  std::function<PreferencesPanel*()> preferences_panel;
  // Opens (or brings up) the preferences window on section `section`, set to close itself after
  // a successful user login from its page. Empty: nothing happens.
  std::function<void(const std::string& section)> open_preferences_for_login;
  // Notification-icon callback message (wParam, lParam as received; wParam is the icon's id,
  // kTrayIconId for the window's icon).
  std::function<void(framework::WPARAM, framework::LPARAM)> notify_icon_callback;
  // A message box: `caption` empty means the framework's box titled with the application's name
  // (which adds the exclamation icon when `type` has none). Empty hook: the text goes to stderr.
  std::function<int(const std::string& text, const std::string& caption, unsigned type)> message_box;
};

// The process's hooks (install before the message loop starts).
ControlUiHooks& UiHooks();

// Shows a message box through the hook, or writes it to stderr when there is none.
int MessageBox(const std::string& text, const std::string& caption, unsigned type);

// String `id` of the application's resource module; "" when there is none.
std::string ResourceString(std::uint32_t id);

}  // namespace control
