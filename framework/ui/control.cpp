/*
 * Gives a control its id, class and image from its template entry. It lists the control with a
 * ControlHost parent while its window lives and fills snapshots from its fields and style bits. It
 * also posts WM_COMMAND notifications to the parent.
 */
#include "framework/ui/control.h"

#include "framework/core/send_message.h"
#include "framework/core/window_registry.h"
#include "framework/ui/window_styles.h"

namespace framework {

// The window goes with the object. Its WM_DESTROY, seen in WindowProc, takes the control off its
// host's list.
Control::~Control() { DestroyWindow(); }

bool Control::Create(UiWindow& parent, const ControlSpec& control_spec) {
  // The fields are set before the window exists, so the control carries its id from its first
  // message.
  id_ = control_spec.id;
  window_class_ = control_spec.window_class;
  image_id_ = control_spec.image_id;
  if (!CreateUiWindow(control_spec.text, &parent, control_spec.style, control_spec.ex_style, control_spec.position)) return false;
  if (auto* host = dynamic_cast<ControlHost*>(&parent)) host->AttachControl(this);
  return true;
}

LRESULT Control::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    // The control is detached before the base handles destruction, while the parent is still
    // reachable.
    if (auto* host = dynamic_cast<ControlHost*>(parent_window())) host->DetachControl(this);
  }
  return UiWindow::WindowProc(message, wParam, lParam);
}

void Control::FillSnapshot(ControlSnapshot& snapshot) const {
  snapshot.hwnd = handle_;
  snapshot.id = id_;
  snapshot.kind = kind_;
  snapshot.class_name = window_class_;
  // The text is read from the window registry's title, not from a field.
  snapshot.text = WindowRegistry::Instance().Title(handle_);
  snapshot.rect = position_;
  snapshot.style = style_;
  // Visibility and enablement are read from the style bits alone.
  snapshot.visible = (style_ & WS_VISIBLE) != 0;
  snapshot.enabled = (style_ & WS_DISABLED) == 0;
  snapshot.image_id = image_id_;
}

// WM_COMMAND is posted, not sent. The low word of wParam is the id and the high word the code, so
// id 1001 with EN_CHANGE gives 0x030003E9, and lParam carries the control's handle.
void Control::NotifyParent(UINT code) const {
  if (UiWindow* parent = parent_window())
    framework::PostMessage(parent->hwnd(), WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id_), code),
                static_cast<LPARAM>(hwnd()));
}

}  // namespace framework
