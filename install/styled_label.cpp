/*
 * Implements the styled label. Subclass swaps a dialog's static control for a label built from the
 * same spec, and the setters change the font description and colours under the UI state lock.
 * OnCtlColor and FillSnapshot hand those values to painting and to snapshots, and Invalidate only
 * counts redraw requests.
 */
#include "install/styled_label.h"

#include <memory>

#include "framework/ui/dialog.h"

namespace install {

// A negative height asks for a character height in pixels, here 11.
FontDescription DefaultGuiFont() { return {"MS Shell Dlg", -11, FW_NORMAL}; }

StyledLabel::StyledLabel()
    : framework::Control(framework::ControlKind::kStatic), font_(DefaultGuiFont()) {}

StyledLabel* StyledLabel::Subclass(framework::Dialog& dialog, int id) {
  framework::Control* original = dialog.GetDlgItem(id);
  if (!original || original->kind() != framework::ControlKind::kStatic) return nullptr;
  // The spec is copied from the original before DestroyControl removes it, so the label keeps its
  // id, text, place, image and styles.
  framework::ControlSpec control_spec{id, original->window_class(), original->GetWindowText(), original->image_id(),
                              original->Position(), original->style(), original->ex_style()};
  dialog.DestroyControl(id);
  // The cast holds because the control just added is a StyledLabel; the dialog owns it from here
  // on.
  return static_cast<StyledLabel*>(dialog.AddControl(std::make_unique<StyledLabel>(), control_spec));
}

StyledLabel& StyledLabel::SetText(const std::string& text) {
  SetWindowText(text);
  return *this;
}

StyledLabel& StyledLabel::SetFontName(const std::string& face) {
  {
    auto lock = framework::UiStateLock();
    // A 40-character name, for example, keeps only its first 31 characters.
    font_.face = face.substr(0, FontDescription::kMaxFaceLength);
  }
  Invalidate();
  return *this;
}

StyledLabel& StyledLabel::SetFontSize(int size) {
  {
    auto lock = framework::UiStateLock();
    // SetFontSize(12) stores a height of -12.
    font_.height = -size;
  }
  Invalidate();
  return *this;
}

StyledLabel& StyledLabel::SetFontBold(bool bold) {
  {
    auto lock = framework::UiStateLock();
    font_.weight = bold ? FW_BOLD : FW_NORMAL;
  }
  Invalidate();
  return *this;
}

StyledLabel& StyledLabel::SetTextColor(COLORREF color) {
  {
    auto lock = framework::UiStateLock();
    text_color_ = color;
  }
  Invalidate();
  return *this;
}

StyledLabel& StyledLabel::SetBkColor(COLORREF color) {
  {
    auto lock = framework::UiStateLock();
    background_ = color;
  }
  // No Invalidate here: the new brush appears only at the next redraw, which is why the title's
  // chain ends with an explicit Invalidate.
  return *this;
}

COLORREF StyledLabel::OnCtlColor(DrawingContext& dc) const {
  dc.font = font_;
  dc.text_color = text_color_;
  dc.transparent = true;
  return background_;
}

void StyledLabel::FillSnapshot(framework::ControlSnapshot& snapshot) const {
  framework::Control::FillSnapshot(snapshot);
  snapshot.appearance = framework::ControlAppearance{text_color_, background_, font_.face, font_.height,
                                                     font_.weight >= FW_BOLD};
}

void StyledLabel::Invalidate() { ++redraw_count_; }

}  // namespace install
