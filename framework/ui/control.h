#pragma once
// A control: a child window of a dialog, addressed by its id, with a kind (ui_snapshot.h) and the
// window class and style of its template entry. Statics, group boxes and placeholders are plain
// Controls; the other kinds derive from it (button.h, edit.h, list_box.h, combo_box.h,
// tree_view.h, status_bar.h).
//
// Threads: as UiWindow (ui_window.h): changed on the owner thread only.
#include <cstdint>
#include <string>

#include "framework/ui/ui_snapshot.h"
#include "framework/ui/ui_window.h"

namespace framework {

// Notification codes of WM_COMMAND (high word of wParam), with the Windows values.
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT EN_CHANGE = 0x0300;
inline constexpr UINT LBN_SELCHANGE = 1;
inline constexpr UINT CBN_SELCHANGE = 1;

struct ControlSpec {
  int id = -1;
  std::string window_class;  // "BUTTON", "STATIC", "EDIT", "LISTBOX", "COMBOBOX", ...
  std::string text;
  std::uint32_t image_id = 0;
  RECT position;  // pixels, the parent's client coordinates
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
};

class Control;

// What a control asks of the window that holds it (a dialog): to list the control among its
// controls while the control's window exists, and to check one radio button of a group. Declared
// here, below the dialog, so that controls need not know the dialog.
class ControlHost {
 public:
  virtual void AttachControl(Control* control) = 0;
  virtual void DetachControl(const Control* control) = 0;
  virtual void CheckRadioInGroup(int id) = 0;

 protected:
  ~ControlHost() = default;
};

class Control : public UiWindow {
 public:
  explicit Control(ControlKind kind) : kind_(kind) {}
  ~Control() override;

  // Creates the control as a child of `parent` on the calling thread; a parent that is a ControlHost
  // (a dialog) lists it among its controls until the control's window is destroyed.
  bool Create(UiWindow& parent, const ControlSpec& control_spec);

  int id() const { return id_; }
  ControlKind kind() const { return kind_; }
  const std::string& window_class() const { return window_class_; }
  std::uint32_t image_id() const { return image_id_; }

  // Fills the control's part of a snapshot; called with the UI state lock held.
  virtual void FillSnapshot(ControlSnapshot& snapshot) const;
  // Called on the owner thread after the parent's client area changed size.
  virtual void OnParentResized(const RECT& /*client*/) {}

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // Posts WM_COMMAND (id, code) from this control to its parent, as a control notifies its dialog.
  void NotifyParent(UINT code) const;

 private:
  ControlKind kind_;
  int id_ = -1;
  std::string window_class_;
  std::uint32_t image_id_ = 0;
};

}  // namespace framework
