#pragma once
// Turning a dialog template (resource_format.h) into the model: dialog units to pixels, and the
// control object for each template entry's window class.
//
// Dialog units convert with fixed base units of the template's font (below), not with measured
// text, so a dialog has the same pixel geometry on every backend: x pixels = x * base_x / 4,
// y pixels = y * base_y / 8, rounded to the nearest pixel.
#include <cstdint>
#include <memory>
#include <string>

#include "framework/ui/control.h"
#include "framework/ui/ui_rect.h"

namespace framework {

struct DialogBaseUnits {
  int x = 0;
  int y = 0;
};

// The base units of a font face and point size. Known faces at 8 points:
//   "MS Sans Serif" 6 x 13, "Arial" 6 x 14;
// any other face or size scales the "MS Sans Serif" units by point size / 8.
DialogBaseUnits BaseUnitsForFont(const std::string& face, int point_size);

// A rectangle given in dialog units (x, y, width, height) in pixels.
RECT MapDialogRect(const DialogBaseUnits& units, int x, int y, int cx, int cy);

// The empty control object for a template entry of `window_class` (ASCII case-insensitive:
// BUTTON, STATIC, EDIT, LISTBOX, COMBOBOX, SysTreeView32, msctls_statusbar32) with `style`;
// any other class gives a plain control of kind kOther.
std::unique_ptr<Control> MakeControl(const std::string& window_class, std::uint32_t style);

}  // namespace framework
