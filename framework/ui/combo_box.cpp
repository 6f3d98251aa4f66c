/*
 * Combo boxes as list controls. The sort flag and CBN_SELCHANGE go to ListControl, and the shown
 * text follows each change of selection.
 */
#include "framework/ui/combo_box.h"

#include "framework/ui/window_styles.h"

namespace framework {

ComboBox::ComboBox(std::uint32_t style)
    : ListControl(ControlKind::kComboBox, (style & CBS_SORT) != 0, CBN_SELCHANGE) {}

bool ComboBox::IsDropDownList() const { return (style() & CBS_TYPEMASK) == CBS_DROPDOWNLIST; }

bool ComboBox::TypeText(const std::string& text) {
  if (IsDropDownList() || !IsVisible() || !IsEnabled()) return false;
  SetWindowText(text);
  return true;
}

void ComboBox::OnSelectionChanged() {
  // With no selection, GetText gives nothing and the text is cleared.
  SetWindowText(GetText(GetCurSel()).value_or(""));
}

}  // namespace framework
