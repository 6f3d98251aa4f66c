#pragma once
// StyledLabel: a static control whose appearance comes from its own members (text colour,
// background brush, font description) instead of the dialog's defaults. It takes the place of a
// template's static control (Subclass) and answers the colour query that a dialog passes on for
// static controls (OnCtlColor) as a backend paints it.
//
// Setters return the label so that calls can be chained. Setting the font name, size or weight
// creates the font anew from the description; setting the text colour or the font redraws the
// control at once; a new background colour replaces the brush without a redraw.
//
// Threads: the owner dialog's thread, as every control; the appearance is changed under the UI
// state lock so that snapshots can read it from other threads. Lifetime: owned by its dialog.
#include <cstdint>
#include <string>

#include "framework/ui/control.h"

namespace framework {
class Dialog;
}

namespace install {

using COLORREF = std::uint32_t;

constexpr COLORREF RGB(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return red | (green << 8) | (blue << 16);
}

// The system colours the label starts from.
inline constexpr COLORREF kWindowTextColor = RGB(0, 0, 0);
inline constexpr COLORREF kButtonFaceColor = RGB(240, 240, 240);

inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;

// A font description: a face name of at most kMaxFaceLength characters, the height (negative: a
// character height in pixels) and the weight.
struct FontDescription {
  static constexpr std::size_t kMaxFaceLength = 31;
  std::string face;
  int height = 0;
  int weight = FW_NORMAL;
  friend bool operator==(const FontDescription&, const FontDescription&) = default;
};

// The stock GUI font the label starts with.
FontDescription DefaultGuiFont();

// What painting a control draws with: the colour query fills it in.
struct DrawingContext {
  FontDescription font;
  COLORREF text_color = kWindowTextColor;
  bool transparent = false;
};

class StyledLabel : public framework::Control {
 public:
  StyledLabel();

  // Replaces static control `id` of `dialog` by a label with the same place, text and style;
  // null when the dialog has no such control.
  static StyledLabel* Subclass(framework::Dialog& dialog, int id);

  StyledLabel& SetText(const std::string& text);
  // A name longer than kMaxFaceLength characters is cut to that length.
  StyledLabel& SetFontName(const std::string& face);
  // A character height in pixels: the font's height is `size` negated.
  StyledLabel& SetFontSize(int size);
  StyledLabel& SetFontBold(bool bold);
  StyledLabel& SetTextColor(COLORREF color);
  StyledLabel& SetBkColor(COLORREF color);

  // The colour query: selects the label's font and text colour into `dc` with a transparent
  // background and returns the colour of the brush that paints the whole control.
  COLORREF OnCtlColor(DrawingContext& dc) const;

  const FontDescription& font() const { return font_; }
  COLORREF text_color() const { return text_color_; }
  COLORREF background_color() const { return background_; }
  // How many times the control was redrawn at once (invalidated, erased and updated).
  int redraw_count() const { return redraw_count_; }

  // The snapshot carries the label's colours and font, for a backend to paint it as designed.
  void FillSnapshot(framework::ControlSnapshot& snapshot) const override;

  // Invalidates the control with erasing and updates it now; the paint asks the colour query.
  void Invalidate();

 private:
  COLORREF text_color_ = kWindowTextColor;
  COLORREF background_ = kButtonFaceColor;  // the brush's colour
  FontDescription font_;  // the description the font is created from
  int redraw_count_ = 0;
};

}  // namespace install
