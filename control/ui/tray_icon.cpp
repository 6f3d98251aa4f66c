/*
 * Chooses and shows the tray icon's popup menu and answers the icon's mouse messages.
 * OnTrayIconCallback sends button presses to ShowTrayMenu, which picks a popup from the login
 * state and OverrideInForce. A double click goes straight to the owner as a command.
 */
#include "control/ui/tray_icon.h"

#include "control/core/state_server_window.h"
#include "control/core/verdict_state.h"
#include "framework/core/send_message.h"
#include "framework/ui/menu.h"

namespace control {

int TrayPopupPosition(bool logged_in, bool override_in_force) {
  // An override in force adds 2 and being logged in adds 1, so logged in with an override gives 2
  // + 1 = 3.
  return (override_in_force ? 2 : 0) + (logged_in ? 1 : 0);
}

bool OverrideInForce() {
  VerdictState& state = ProcessVerdictState();
  // The table lock is taken before the active lock, and both are held while the two values are
  // read together.
  const auto table = state.overrides.Lock();
  const auto active = state.override_active.Lock();
  return active.Get() || table->GetCount() > 0;
}

void ShowTrayMenu(framework::HWND owner, bool logged_in) {
  std::unique_ptr<framework::Menu> menu = framework::LoadMenu(kTrayMenuId);
  if (!menu) return;
  framework::Menu* popup = menu->GetSubMenu(TrayPopupPosition(logged_in, OverrideInForce()));
  if (!popup) return;
  popup->SetDefaultItem(0, /*by_position=*/true);
  // There is no pointer position headless; the popup opens at the screen's origin.
  framework::TrackPopupMenu(*popup, 0, 0, 0, owner);
}

void OnTrayIconCallback(framework::HWND owner, framework::WPARAM wParam, framework::LPARAM lParam,
                        bool logged_in) {
  if (wParam != kTrayIconId) return;
  switch (static_cast<framework::UINT>(lParam)) {
    case framework::WM_LBUTTONDOWN:
    case framework::WM_RBUTTONDOWN:
      ShowTrayMenu(owner, logged_in);
      break;
    case framework::WM_LBUTTONDBLCLK:
      framework::SendMessage(owner, framework::WM_COMMAND, kCmdPreferences, 0);
      break;
    default:
      break;
  }
}

}  // namespace control
