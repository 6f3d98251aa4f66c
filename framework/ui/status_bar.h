#pragma once
// A status bar: a strip along the bottom of its parent's client area, as wide as that area
// (following it when the parent is resized), divided into parts. Each part is given by its right
// edge in the bar's client coordinates; -1 extends it to the bar's right end. A new bar has one
// part reaching the end. Each part has a text and a drawing type (SBT_NOBORDERS: no sunken
// border).
#include <string>
#include <vector>

#include "framework/ui/control.h"

namespace framework {

inline constexpr UINT SBT_NOBORDERS = 0x0100;
inline constexpr int kStatusBarHeight = 20;  // pixels
inline constexpr std::size_t kMaxStatusParts = 256;

class StatusBar : public Control {
 public:
  StatusBar() : Control(ControlKind::kStatusBar) {}

  // Creates the bar in `parent` with `style` (WS_CHILD | WS_VISIBLE | CCS_BOTTOM, usually).
  bool Create(UiWindow& parent, int id, std::uint32_t style);

  // Sets the parts by their right edges; texts of parts that remain are kept. False for no parts
  // or more than kMaxStatusParts.
  bool SetParts(const std::vector<int>& right_edges);
  std::vector<int> GetParts() const;
  // The part's rectangle in the bar's client coordinates; an empty one for no such part.
  RECT GetRect(int part) const;
  // False for no such part.
  bool SetText(int part, const std::string& text, UINT type = 0);
  std::string GetText(int part) const;
  UINT GetTextType(int part) const;

  void OnParentResized(const RECT& client) override;
  void FillSnapshot(ControlSnapshot& snapshot) const override;

 private:
  struct Part {
    int right_edge = -1;
    std::string text;
    UINT type = 0;
  };
  const Part* PartLocked(int part) const;

  std::vector<Part> parts_{Part{}};  // guarded by UiStateLock
};

}  // namespace framework
