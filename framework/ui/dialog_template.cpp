/*
 * Turns dialog-template measurements into pixels and template window class names into control
 * objects. Base units come from a small font table or, for other fonts, from a default scaled by
 * point size. MapDialogRect then scales x and widths by quarters of the horizontal unit, and y and
 * heights by eighths of the vertical one.
 */
#include "framework/ui/dialog_template.h"

#include "framework/core/window_registry.h"
#include "framework/ui/button.h"
#include "framework/ui/combo_box.h"
#include "framework/ui/edit.h"
#include "framework/ui/list_box.h"
#include "framework/ui/status_bar.h"
#include "framework/ui/tree_view.h"

namespace framework {
namespace {

struct KnownFont {
  const char* face;
  int point_size;
  DialogBaseUnits units;
};

constexpr KnownFont kKnownFonts[] = {
    {"MS Sans Serif", 8, {6, 13}},
    {"Arial", 8, {6, 14}},
};

int MulDiv(int value, int numerator, int denominator) {
  long long product = static_cast<long long>(value) * numerator;
  long long half = denominator / 2;
  // Rounds half away from zero using a 64-bit product: MulDiv(5, 6, 4) is 8 and MulDiv(-5, 6, 4)
  // is -8.
  return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

}  // namespace

DialogBaseUnits BaseUnitsForFont(const std::string& face, int point_size) {
  for (const KnownFont& font : kKnownFonts) {
    // A table entry matches only when the face agrees, ignoring case, and the point size is
    // exactly equal.
    if (font.point_size == point_size && EqualsIgnoringCase(face, font.face)) return font.units;
  }
  // Other fonts scale from 8 points: 10 points gives units 8 and 16, and a point size of 0 or less
  // counts as 8.
  int size = point_size > 0 ? point_size : 8;
  return {MulDiv(6, size, 8), MulDiv(13, size, 8)};
}

RECT MapDialogRect(const DialogBaseUnits& units, int x, int y, int cx, int cy) {
  int left = MulDiv(x, units.x, 4);
  int top = MulDiv(y, units.y, 8);
  // Width and height are scaled on their own and added to the scaled origin.
  return {left, top, left + MulDiv(cx, units.x, 4), top + MulDiv(cy, units.y, 8)};
}

std::unique_ptr<Control> MakeControl(const std::string& window_class, std::uint32_t style) {
  // Class names match ignoring case; a BUTTON's kind comes from its style, and an unknown class
  // becomes a generic control.
  if (EqualsIgnoringCase(window_class, "BUTTON")) return std::make_unique<Button>(ButtonKind(style));
  if (EqualsIgnoringCase(window_class, "STATIC")) return std::make_unique<Control>(ControlKind::kStatic);
  if (EqualsIgnoringCase(window_class, "EDIT")) return std::make_unique<Edit>();
  if (EqualsIgnoringCase(window_class, "LISTBOX")) return std::make_unique<ListBox>(style);
  if (EqualsIgnoringCase(window_class, "COMBOBOX")) return std::make_unique<ComboBox>(style);
  if (EqualsIgnoringCase(window_class, "SysTreeView32")) return std::make_unique<TreeView>();
  if (EqualsIgnoringCase(window_class, "msctls_statusbar32")) return std::make_unique<StatusBar>();
  return std::make_unique<Control>(ControlKind::kOther);
}

}  // namespace framework
