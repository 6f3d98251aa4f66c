/*
 * Implements the status bar on its parts_ vector. Create places the bar along the parent's bottom
 * edge, and OnParentResized keeps it there. Setters change parts_ inside a UiStateChange, getters
 * read it under UiStateLock, and FillSnapshot copies texts and right edges into parallel snapshot
 * lists.
 */
#include "framework/ui/status_bar.h"

namespace framework {

bool StatusBar::Create(UiWindow& parent, int id, std::uint32_t style) {
  RECT client = parent.GetClientRect();
  // A parent client area of {0, 0, 400, 300} gives {0, 280, 400, 300}.
  RECT position{0, client.bottom - kStatusBarHeight, client.right, client.bottom};
  return Control::Create(parent, ControlSpec{id, "msctls_statusbar32", "", 0, position, style, 0});
}

void StatusBar::OnParentResized(const RECT& client) {
  // Keeps the bar kStatusBarHeight tall and as wide as the parent's client area.
  SetWindowPos(0, 0, client.bottom - kStatusBarHeight, client.right, kStatusBarHeight, SWP_NOZORDER);
}

bool StatusBar::SetParts(const std::vector<int>& right_edges) {
  if (right_edges.empty() || right_edges.size() > kMaxStatusParts) return false;
  UiStateChange change;
  // Resizing keeps the texts and types of the first parts; added parts start empty with type 0,
  // and the loop then sets every edge.
  parts_.resize(right_edges.size());
  for (std::size_t i = 0; i < right_edges.size(); ++i) parts_[i].right_edge = right_edges[i];
  return true;
}

std::vector<int> StatusBar::GetParts() const {
  auto lock = UiStateLock();
  std::vector<int> edges;
  for (const Part& part : parts_) edges.push_back(part.right_edge);
  return edges;
}

// Caller holds the UI state lock; a negative or too-large index gives nullptr.
const StatusBar::Part* StatusBar::PartLocked(int part) const {
  return part >= 0 && static_cast<std::size_t>(part) < parts_.size() ? &parts_[static_cast<std::size_t>(part)]
                                                                      : nullptr;
}

// A part runs from the previous part's right edge to its own, and -1 means the bar's width. Width
// 300 with edges {100, -1} gives {0, 0, 100, h} for part 0 and {100, 0, 300, h} for part 1.
RECT StatusBar::GetRect(int part) const {
  auto lock = UiStateLock();
  const Part* found = PartLocked(part);
  if (!found) return {};
  int width = position_.Width();
  int left = part == 0 ? 0 : parts_[static_cast<std::size_t>(part - 1)].right_edge;
  int right = found->right_edge == -1 ? width : found->right_edge;
  return {left == -1 ? width : left, 0, right, position_.Height()};
}

bool StatusBar::SetText(int part, const std::string& text, UINT type) {
  UiStateChange change;
  if (!PartLocked(part)) return false;
  parts_[static_cast<std::size_t>(part)].text = text;
  parts_[static_cast<std::size_t>(part)].type = type;
  return true;
}

std::string StatusBar::GetText(int part) const {
  auto lock = UiStateLock();
  const Part* found = PartLocked(part);
  return found ? found->text : std::string();
}

UINT StatusBar::GetTextType(int part) const {
  auto lock = UiStateLock();
  const Part* found = PartLocked(part);
  return found ? found->type : 0;
}

void StatusBar::FillSnapshot(ControlSnapshot& snapshot) const {
  Control::FillSnapshot(snapshot);
  for (const Part& part : parts_) {
    // items and part_edges get one entry per part at the same index.
    snapshot.items.push_back(part.text);
    snapshot.part_edges.push_back(part.right_edge);
  }
}

}  // namespace framework
