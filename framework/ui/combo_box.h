#pragma once
// A combo box: sorted when styled CBS_SORT; a person's selection notifies CBN_SELCHANGE. A
// drop-down list (CBS_DROPDOWNLIST) cannot be typed into: its text is always the selected item's
// (empty with no selection). Other combo boxes take typing like an edit.
#include <string>

#include "framework/ui/list_control.h"

namespace framework {

class ComboBox : public ListControl {
 public:
  explicit ComboBox(std::uint32_t style);

  bool IsDropDownList() const;
  // A person's typing; false for a drop-down list, or when hidden or disabled.
  bool TypeText(const std::string& text);

 protected:
  void OnSelectionChanged() override;
};

}  // namespace framework
