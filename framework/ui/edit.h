#pragma once
// An edit control. The program sets its text freely (SetWindowText); a person's typing (TypeText)
// is refused by a read-only edit, and by a digits-only edit (ES_NUMBER) when the text holds
// anything but the digits 0-9, as Windows refuses such characters. Accepted typing notifies the
// parent with EN_CHANGE. A password edit (ES_PASSWORD) keeps its real text (GetWindowText returns
// it to the program) and shows '*' for every character in snapshots.
#include <string>

#include "framework/ui/control.h"

namespace framework {

class Edit : public Control {
 public:
  Edit() : Control(ControlKind::kEdit) {}

  bool IsReadOnly() const;
  void SetReadOnly(bool read_only);
  // A person's typing that replaces the whole text; false when refused (see above, or hidden or
  // disabled).
  bool TypeText(const std::string& text);

  void FillSnapshot(ControlSnapshot& snapshot) const override;
};

}  // namespace framework
