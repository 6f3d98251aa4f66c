#pragma once
// Buttons of every style: push and default push buttons, check boxes, radio buttons and group
// boxes (all of the "BUTTON" class; the kind comes from the low four style bits).
//
// Automatic check boxes toggle when clicked; an automatic radio button becomes checked and
// unchecks the other radio buttons of its group (the controls from the nearest preceding one with
// WS_GROUP up to the next one with WS_GROUP). Every click of an enabled button notifies the parent
// with BN_CLICKED.
#include "framework/ui/control.h"

namespace framework {

// Check states, with the Windows values.
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;

class Button : public Control {
 public:
  explicit Button(ControlKind kind) : Control(kind) {}

  bool IsDefault() const;
  int GetCheck() const;
  void SetCheck(int state);
  // A person's click: false when the button is hidden or disabled (or a group box).
  bool Click();

  void FillSnapshot(ControlSnapshot& snapshot) const override;

 private:
  bool checked_ = false;  // guarded by UiStateLock
};

// The kind a "BUTTON" control of `style` has.
ControlKind ButtonKind(std::uint32_t style);

}  // namespace framework
