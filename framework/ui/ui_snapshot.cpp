/*
 * Maps each ControlKind to the short lowercase name used when describing snapshots.
 */
#include "framework/ui/ui_snapshot.h"

namespace framework {

std::string_view ControlKindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::kStatic: return "static";
    case ControlKind::kButton: return "button";
    case ControlKind::kCheckBox: return "checkbox";
    case ControlKind::kRadioButton: return "radio";
    case ControlKind::kGroupBox: return "groupbox";
    case ControlKind::kEdit: return "edit";
    case ControlKind::kListBox: return "listbox";
    case ControlKind::kComboBox: return "combobox";
    case ControlKind::kTreeView: return "tree";
    case ControlKind::kStatusBar: return "statusbar";
    case ControlKind::kOther: return "other";
  }
  // This line is reached only for a value outside the enumerators, such as one cast from an
  // integer.
  return "other";
}

}  // namespace framework
