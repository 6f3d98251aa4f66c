#pragma once
// The state server window's side of the preferences window: at most one PreferencesWindow, opened
// on demand and destroyed when it reports that it closed (0x8006 / 0x8007) or when the state
// server window goes.
//
// InstallPreferencesWindow connects it to the state server window through the UI hooks
// (control_ui.h): open_preferences, open_preferences_for_login, preferences_logout,
// preferences_closed and preferences_panel.
//
// Threads: main thread only. Lifetime: `server` must outlive the hooks' use; its destruction
// closes the window through preferences_closed.
#include <string>

namespace control {

class StateServerWindow;

void InstallPreferencesWindow(StateServerWindow& server);

// Opening the window: create it when there is none (modeless, shown, with the close-after-login
// flag), bring it in front (with `close_after_login`, flipped topmost and back so it comes in
// front of every window without staying topmost), and select section `section` when not empty.
void OpenPreferencesWindow(StateServerWindow& server, const std::string& section, bool close_after_login);

}  // namespace control
