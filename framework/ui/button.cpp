/*
 * Button behaviour built on Control. The kind and the default flag come from the style's type
 * bits, and the check state lives in checked_ under the UI state lock. Click applies automatic
 * toggling or radio-group checking before posting BN_CLICKED to the parent.
 */
#include "framework/ui/button.h"

#include "framework/ui/window_styles.h"

namespace framework {

ControlKind ButtonKind(std::uint32_t style) {
  // Push, default push and any other type come out as kButton.
  switch (style & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
      return ControlKind::kCheckBox;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
      return ControlKind::kRadioButton;
    case BS_GROUPBOX:
      return ControlKind::kGroupBox;
    default:
      return ControlKind::kButton;
  }
}

bool Button::IsDefault() const { return (style() & BS_TYPEMASK) == BS_DEFPUSHBUTTON; }

int Button::GetCheck() const {
  auto lock = UiStateLock();
  return checked_ ? BST_CHECKED : BST_UNCHECKED;
}

void Button::SetCheck(int state) {
  UiStateChange change;
  // Any state other than BST_CHECKED unchecks, 2 included.
  checked_ = state == BST_CHECKED;
}

bool Button::Click() {
  if (kind() == ControlKind::kGroupBox || !IsVisible() || !IsEnabled()) return false;
  std::uint32_t type = style() & BS_TYPEMASK;
  // A plain BS_CHECKBOX or BS_RADIOBUTTON keeps its state here and only notifies.
  if (type == BS_AUTOCHECKBOX) SetCheck(GetCheck() == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
  if (type == BS_AUTORADIOBUTTON) {
    // A radio whose parent is no ControlHost is not checked, but it still notifies.
    if (auto* host = dynamic_cast<ControlHost*>(parent_window())) host->CheckRadioInGroup(id());
  }
  NotifyParent(BN_CLICKED);
  return true;
}

void Button::FillSnapshot(ControlSnapshot& snapshot) const {
  Control::FillSnapshot(snapshot);
  snapshot.checked = checked_;
  snapshot.is_default = (style_ & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

}  // namespace framework
