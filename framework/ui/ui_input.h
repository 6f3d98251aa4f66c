#pragma once
// Acting on dialogs and message boxes as a person would. Each entry point may be called from any
// thread, for a dialog or message box of this process: it sends (SendMessage) a request to the
// dialog's owner thread, which applies the input to the control there, so the model is only ever
// changed on its own thread. The call returns once the input has been applied (text typed, box
// checked, item selected). The notification that the input produces is posted to the dialog, as a
// person's input arrives through the queue: WM_COMMAND with BN_CLICKED, EN_CHANGE, LBN_SELCHANGE
// or CBN_SELCHANGE, and the command of Enter or Escape; the dialog's handlers run right after on
// its owner thread, so a click that opens a nested dialog or message box does not block the
// caller. Tree views are the exception: their WM_NOTIFY notifications (selection, and the
// expanding notification whose result may refuse) are sent and handled within the call.
//
// Every function returns false when `dialog` is not a live dialog or message box of this process,
// the control is missing, or the control refuses the input (hidden or disabled, read-only edit,
// a digits-only edit given other characters, a drop-down list given text, an item that does not
// exist, a refused expansion).
#include <string>

#include "framework/core/message.h"
#include "framework/ui/dialog.h"

namespace framework {

// A button, check box or radio button: as a mouse click (a check box toggles, a radio button
// becomes the checked one of its group).
bool ClickControl(HWND dialog, int id);
// Replaces an edit's (or an editable combo box's) text as typing would; EN_CHANGE follows.
bool SetControlText(HWND dialog, int id, const std::string& text);
// Selects an item of a list box, combo box or tree view (tree: by index into the visible walk,
// or by text among the visible items); the selection-change notification follows.
bool SelectItem(HWND dialog, int id, int index);
bool SelectItem(HWND dialog, int id, const std::string& text);
// Expands or collapses the visible tree item `text`; false when the dialog refused
// (TVN_ITEMEXPANDING returned non-zero) or the item has no children.
bool ExpandItem(HWND dialog, int id, const std::string& text, bool expand);
// Sets a check box or radio button (clicking it when its state differs).
bool CheckControl(HWND dialog, int id, bool checked);
// Enter: the default button's command (IDOK when there is none); Escape: IDCANCEL.
bool PressKey(HWND dialog, DialogKey key);
// Ends a message box with `button_id` (IDOK, IDCANCEL, IDYES, ...), which must be one of its
// buttons.
bool AnswerMessageBox(HWND box, int button_id);

}  // namespace framework
