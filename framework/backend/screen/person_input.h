#pragma once
// What a person can do to the screen, and nothing else: one input at a time, named by the window
// (and control) it is given to, as the views of a drawing backend report it. ApplyPersonInput
// gives it to this process's UI model through the same entry points as automation (ui_input.h,
// menu.h, notify_icon.h, the headless HTML view's person calls), after checking that the person
// could have given it: its window is shown and not disabled (a modal dialog's owner is), its
// control is shown and enabled, its menu item is enabled, its popup is the one on screen, its
// page could have produced the address. A drawing program that lies gets no further than a
// person at the screen would.
//
// Threads: ApplyPersonInput on the thread that owns the HTML views and menu bars (the main
// thread); dialogs of other threads get their input on their own thread, as ui_input.h does.
#include <cstdint>
#include <string>

#include "framework/core/message.h"
#include "framework/html/person_navigation.h"
#include "framework/ui/dialog.h"
#include "framework/ui/notify_icon.h"

namespace framework {

struct PersonInput {
  enum class Kind {
    kClick,         // a button, check box or radio (a message box's buttons too)
    kType,          // `text` typed into an edit or editable combo box, replacing its text
    kSelect,        // item `index` of a list, combo box or tree (the visible walk)
    kSelectText,    // the visible tree item `text`
    kExpand,        // the visible tree item `text` expanded (`flag`) or collapsed
    kKey,           // Enter or Escape in a window
    kFocus,         // the keyboard focus to a control
    kMove,          // a window dragged to (`x`, `y`)
    kClose,         // a window's close box: WM_CLOSE
    kMenuCommand,   // `command` chosen in a window's menu bar
    kIconClick,     // `click` on tray icon `command` of owner `window`
    kPopupChoose,   // `command` chosen in the popup `serial`
    kPopupDismiss,  // the popup `serial` closed without a choice
    kPageNavigate,  // a link (`flag` false) or form (`flag` true) of the page in view `control`: `text` is the URL
    kPageValue,     // `value` typed or chosen in element `text` of that page
    kPageCheck,     // element `text` of that page ticked (`flag`) or cleared
  };
  Kind kind = Kind::kClick;
  HWND window = 0;  // the dialog or message box; the tray icon's owner
  int control = 0;  // the control's id (for page inputs, the id of the control showing the page)
  std::string text;
  std::string value;
  int index = -1;
  int x = 0;
  int y = 0;
  UINT command = 0;
  std::uint64_t serial = 0;
  bool flag = false;
  DialogKey key = DialogKey::kEnter;
  IconClick click = IconClick::kLeft;

  bool operator==(const PersonInput&) const = default;
};

// False (and nothing done) when the input was refused.
bool ApplyPersonInput(const PersonInput& input);

}  // namespace framework
