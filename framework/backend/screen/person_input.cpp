/*
 * Checks that a person could have given an input at the screen, then hands it to the same entry
 * points automation uses. For each kind, the matching test runs first: the window is shown and
 * enabled, the control is shown and enabled, the tray icon exists, the popup is the newest one, or
 * the menu item is enabled. Because && short-circuits, a failed test refuses the input before
 * anything is done. Page inputs go to the HeadlessHtmlView hosted by the named control. Dialog
 * requests travel as a UI input message that carries the request's address.
 */
#include "framework/backend/screen/person_input.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "framework/core/owner_thread_call.h"
#include "framework/core/send_message.h"
#include "framework/html/headless_html_view.h"
#include "framework/html/html_view_registry.h"
#include "framework/ui/menu.h"
#include "framework/ui/ui_input.h"
#include "framework/ui/ui_snapshot.h"

namespace framework {
namespace {

using Kind = PersonInput::Kind;

// The window, when a person can act on it: shown and not disabled.
std::optional<WindowSnapshot> ReachableWindow(HWND hwnd) {
  // No snapshot (the window is gone), a hidden window or a disabled one (a modal dialog's owner)
  // all give nullopt.
  std::optional<WindowSnapshot> window = SnapshotWindow(hwnd);
  if (!window || !window->visible || !window->enabled) return std::nullopt;
  return window;
}

// The control, when a person can act on it: in a reachable window, shown and enabled.
std::optional<ControlSnapshot> ReachableControl(const PersonInput& input) {
  std::optional<WindowSnapshot> window = ReachableWindow(input.window);
  if (!window) return std::nullopt;
  // The first control with the id decides: if it is hidden or disabled the input is refused, even
  // when a later control shares that id.
  for (ControlSnapshot& control : window->controls)
    if (control.id == input.control) return control.visible && control.enabled ? std::optional(std::move(control)) : std::nullopt;
  return std::nullopt;
}

// Runs `request` on the dialog's owner thread, as ui_input.h does with the other inputs.
bool OnDialogThread(HWND dialog, const std::function<bool(Dialog&)>& request) {
  // The request is passed by address in LPARAM, so it must stay alive until the message is
  // handled; only a reply of 1 counts as done.
  return SendMessage(dialog, UiInputMessage(), 0, reinterpret_cast<LPARAM>(&request)) == 1;
}

bool ChooseMenuCommand(HWND window, UINT command) {
  bool enabled = false;
  // The bar is read on the window's owner thread. A missing bar, an unknown id or a greyed item
  // leaves enabled false, so nothing is posted. The item is looked up by the command's decimal
  // text, e.g. 40001 as "40001".
  CallOnOwnerThread(window, [&] {
    if (Menu* bar = GetMenu(window))
      if (const MenuItem* item = FindMenuItem(*bar, std::to_string(command))) enabled = item->IsEnabled();
  });
  return enabled && PostMessage(window, WM_COMMAND, MAKEWPARAM(command, 0), 0);
}

bool IsPopupOnScreen(std::uint64_t serial) {
  // Only the last popup in the list, the newest, takes input; an older one still open, or none at
  // all, refuses it.
  std::vector<OpenPopup> popups = OpenPopups();
  return !popups.empty() && popups.back().serial == serial;
}

bool HasIcon(HWND owner, UINT id) {
  std::vector<NotifyIcon> icons = NotifyIcons();
  // The icon must match both owner and id; the owner window's visibility is not checked for tray
  // icons.
  return std::any_of(icons.begin(), icons.end(), [&](const NotifyIcon& icon) { return icon.owner == owner && icon.id == id; });
}

bool ApplyToPage(const PersonInput& input) {
  std::optional<ControlSnapshot> host = ReachableControl(input);
  // Only a control of kind kOther can host a page; a view of another type leaves applied false.
  if (!host || host->kind != ControlKind::kOther) return false;
  bool applied = false;
  WithHtmlView(host->hwnd, [&](HtmlView& view) {
    auto* page = dynamic_cast<HeadlessHtmlView*>(&view);
    if (!page) return;
    switch (input.kind) {
      case Kind::kPageNavigate:
        // flag true marks a form submission, false a followed link; text is the target URL.
        applied = page->FollowPersonNavigation(input.text, input.flag ? PersonNavigation::kForm : PersonNavigation::kLink);
        break;
      case Kind::kPageValue:
        applied = page->TakePersonValue(input.text, input.value);
        break;
      case Kind::kPageCheck:
        applied = page->TakePersonCheck(input.text, input.flag);
        break;
      default:
        break;
    }
  });
  return applied;
}

}  // namespace

// Each case tests reachability before the action, and the action's own result is the answer.
bool ApplyPersonInput(const PersonInput& input) {
  switch (input.kind) {
    case Kind::kClick:
      return ReachableControl(input) && ClickControl(input.window, input.control);
    case Kind::kType:
      return ReachableControl(input) && SetControlText(input.window, input.control, input.text);
    case Kind::kSelect:
      return ReachableControl(input) && SelectItem(input.window, input.control, input.index);
    case Kind::kSelectText:
      return ReachableControl(input) && SelectItem(input.window, input.control, input.text);
    case Kind::kExpand:
      return ReachableControl(input) && ExpandItem(input.window, input.control, input.text, input.flag);
    case Kind::kKey:
      // Keys, moves, closes and menu commands need only the window, not a control.
      return ReachableWindow(input.window) && PressKey(input.window, input.key);
    case Kind::kFocus:
      return ReachableControl(input) &&
             OnDialogThread(input.window, [id = input.control](Dialog& dialog) { return dialog.GotoDlgCtrl(id); });
    case Kind::kMove:
      // Captures input by reference; this is sound only because the request is used while the
      // message is handled, within this call.
      return ReachableWindow(input.window) && OnDialogThread(input.window, [&input](Dialog& dialog) {
               return dialog.SetWindowPos(0, input.x, input.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
             });
    case Kind::kClose:
      return ReachableWindow(input.window) && PostMessage(input.window, WM_CLOSE);
    case Kind::kMenuCommand:
      return ReachableWindow(input.window) && ChooseMenuCommand(input.window, input.command);
    case Kind::kIconClick:
      // Delivery counts only when the click reports kDelivered; any other result refuses.
      return HasIcon(input.window, input.command) &&
             ClickNotifyIcon(input.click, input.command) == IconClickResult::kDelivered;
    case Kind::kPopupChoose:
      return IsPopupOnScreen(input.serial) && ChoosePopupItem(std::to_string(input.command)) == ChooseResult::kChosen;
    case Kind::kPopupDismiss:
      return IsPopupOnScreen(input.serial) && DismissPopup();
    case Kind::kPageNavigate:
    case Kind::kPageValue:
    case Kind::kPageCheck:
      return ApplyToPage(input);
  }
  // Reached only by a kind value outside the listed enumerators.
  return false;
}

}  // namespace framework
