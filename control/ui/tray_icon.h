#pragma once
// The tray icon's behaviour: its callback (mouse messages from the icon) and its popup menu, menu
// 1016 of the resource library, whose four popups are chosen by position from the login and
// override state:
//
//   position | logged in | override in force | items
//   0        | no        | no                | Preferences, Login, Help
//   1        | yes       | no                | Preferences, Logout, Help
//   2        | no        | yes               | Preferences, Cancel Overrides, Help
//   3        | yes       | yes               | Preferences, Cancel Overrides, Logout, Help
//
// The chosen item arrives at the owner (the state server window) as WM_COMMAND; the owner carries
// out the commands. The icon record itself (add, remove, "TaskbarCreated") belongs to the owner.
//
// Threads: the owner's thread (the main thread). The override state is read under the
// `OverrideTable` lock and then the `OverrideActive` lock, the order the workers use.
#include "control/core/control_ui.h"
#include "framework/core/message.h"

namespace control {

inline constexpr framework::UINT kTrayMenuId = 1016;

// The popup position in menu 1016 for the state.
int TrayPopupPosition(bool logged_in, bool override_in_force);

// True when `OverrideActive` is set or the `OverrideTable` holds an entry.
bool OverrideInForce();

// Loads menu 1016, makes "&Preferences" the default item of the popup the state chooses and tracks
// it for `owner` (a modal loop until a choice or dismissal; the choice is posted to `owner` as
// WM_COMMAND). A missing menu shows nothing.
void ShowTrayMenu(framework::HWND owner, bool logged_in);

// The icon callback (wParam = icon id, lParam = mouse message): for icon 1000, a left or right
// button press shows the menu and a left double click sends the Preferences command to `owner`;
// anything else is ignored.
void OnTrayIconCallback(framework::HWND owner, framework::WPARAM wParam, framework::LPARAM lParam,
                        bool logged_in);

}  // namespace control
