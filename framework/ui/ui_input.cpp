/*
 * Each person-style input becomes a lambda that OnOwnerThread sends to the dialog's owner thread,
 * where it looks up the control by id and applies the input through that control's own user-facing
 * methods. The lambda's bool result comes back through SendMessage, with 1 meaning it was applied.
 * Tree views are reached only through their visible walk, by index or exact text, so children of
 * collapsed items cannot be chosen. Key presses post WM_COMMAND instead of running handlers, so
 * the command runs after the call returns.
 */
#include "framework/ui/ui_input.h"

#include <functional>

#include "framework/core/send_message.h"
#include "framework/core/window_registry.h"
#include "framework/ui/button.h"
#include "framework/ui/combo_box.h"
#include "framework/ui/dialog.h"
#include "framework/ui/edit.h"
#include "framework/ui/list_control.h"
#include "framework/ui/message_box.h"
#include "framework/ui/tree_view.h"

namespace framework {
namespace {

// Runs `request` on the dialog's owner thread; false when `dialog` is no dialog of this process.
bool OnOwnerThread(HWND dialog, const std::function<bool(Dialog&)>& request) {
  // The request travels by address in lParam. This works because SendMessage returns only after
  // the owner thread has run it, so references the lambdas capture (such as &text) are still
  // alive. A handle of 0 or one from outside this process fails before any message is sent.
  if (dialog == 0 || !IsLocalHandle(dialog)) return false;
  return SendMessage(dialog, UiInputMessage(), 0, reinterpret_cast<LPARAM>(&request)) == 1;
}

// Item 0 comes from a failed lookup; it is refused here so that a missing item reads as failure
// instead of being passed to UserSelect.
bool SelectTreeItem(TreeView& tree, HTREEITEM item) { return item != 0 && tree.UserSelect(item); }

}  // namespace

bool ClickControl(HWND dialog, int id) {
  return OnOwnerThread(dialog, [id](Dialog& d) {
    auto* button = d.GetDlgItemAs<Button>(id);
    return button && button->Click();
  });
}

// Edit is tried before ComboBox; a control of any other kind refuses the text.
bool SetControlText(HWND dialog, int id, const std::string& text) {
  return OnOwnerThread(dialog, [id, &text](Dialog& d) {
    if (auto* edit = d.GetDlgItemAs<Edit>(id)) return edit->TypeText(text);
    if (auto* combo = d.GetDlgItemAs<ComboBox>(id)) return combo->TypeText(text);
    return false;
  });
}

// List controls are tried first. For a tree, the index counts the visible walk: with root A
// expanded over child B, and root C, index 1 is B and index 2 is C. A negative or too large index
// fails.
bool SelectItem(HWND dialog, int id, int index) {
  return OnOwnerThread(dialog, [id, index](Dialog& d) {
    if (auto* list = d.GetDlgItemAs<ListControl>(id)) return list->UserSelect(index);
    if (auto* tree = d.GetDlgItemAs<TreeView>(id)) {
      auto items = tree->VisibleItems();
      return index >= 0 && static_cast<std::size_t>(index) < items.size() &&
             SelectTreeItem(*tree, items[static_cast<std::size_t>(index)]);
    }
    return false;
  });
}

bool SelectItem(HWND dialog, int id, const std::string& text) {
  return OnOwnerThread(dialog, [id, &text](Dialog& d) {
    if (auto* list = d.GetDlgItemAs<ListControl>(id)) return list->UserSelect(list->FindStringExact(text));
    if (auto* tree = d.GetDlgItemAs<TreeView>(id)) return SelectTreeItem(*tree, tree->FindVisibleItem(text));
    return false;
  });
}

bool ExpandItem(HWND dialog, int id, const std::string& text, bool expand) {
  return OnOwnerThread(dialog, [id, &text, expand](Dialog& d) {
    auto* tree = d.GetDlgItemAs<TreeView>(id);
    // UserExpand sends TVN_ITEMEXPANDING and TVN_ITEMEXPANDED on every expansion, not only on an
    // item's first one as Expand does.
    return tree && tree->UserExpand(tree->FindVisibleItem(text), expand);
  });
}

bool CheckControl(HWND dialog, int id, bool checked) {
  return OnOwnerThread(dialog, [id, checked](Dialog& d) {
    auto* button = d.GetDlgItemAs<Button>(id);
    if (!button || (button->kind() != ControlKind::kCheckBox && button->kind() != ControlKind::kRadioButton))
      return false;
    // When the button is already in the wanted state, this counts as success without a click, so
    // no notification is produced.
    if ((button->GetCheck() == BST_CHECKED) == checked) return true;
    // A click cannot uncheck a radio button: only checking another one of its group does.
    if (button->kind() == ControlKind::kRadioButton && !checked) return false;
    return button->Click();
  });
}

bool PressKey(HWND dialog, DialogKey key) {
  return OnOwnerThread(dialog, [key](Dialog& d) {
    auto command = d.KeyCommand(key);
    if (!command) return false;
    Control* button = d.GetDlgItem(*command);
    // The command is posted, not sent, so it runs after this request returns. lParam carries the
    // button's window, or 0 when no control has that id.
    return PostMessage(d.hwnd(), WM_COMMAND, MAKEWPARAM(static_cast<UINT>(*command), BN_CLICKED),
                       static_cast<LPARAM>(button ? button->hwnd() : 0));
  });
}

bool AnswerMessageBox(HWND box, int button_id) {
  return OnOwnerThread(box, [button_id](Dialog& d) {
    // The cast makes any ordinary dialog fail, and HasButton limits button_id to the box's own
    // buttons before the click.
    auto* message_box = dynamic_cast<MessageBoxDialog*>(&d);
    auto* button = d.GetDlgItemAs<Button>(button_id);
    return message_box && message_box->HasButton(button_id) && button && button->Click();
  });
}

}  // namespace framework
