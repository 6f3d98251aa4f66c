/*
 * Adds the edit control's typing rules and password masking on top of Control's style bits, text,
 * parent notice and snapshot.
 */
#include "framework/ui/edit.h"

#include <algorithm>

#include "framework/ui/window_styles.h"

namespace framework {

bool Edit::IsReadOnly() const { return (style() & ES_READONLY) != 0; }

void Edit::SetReadOnly(bool read_only) {
  read_only ? ModifyStyle(0, ES_READONLY) : ModifyStyle(ES_READONLY, 0);
}

bool Edit::TypeText(const std::string& text) {
  if (!IsVisible() || !IsEnabled() || IsReadOnly()) return false;
  // Only the ASCII digits 0-9 pass, and an empty string passes all_of, so typing "" into a
  // digits-only edit is accepted.
  if ((style() & ES_NUMBER) && !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  SetWindowText(text);
  NotifyParent(EN_CHANGE);
  return true;
}

void Edit::FillSnapshot(ControlSnapshot& snapshot) const {
  Control::FillSnapshot(snapshot);
  // The mask keeps the length: a text of "abc" snapshots as "***".
  if (style_ & ES_PASSWORD) snapshot.text.assign(snapshot.text.size(), '*');
}

}  // namespace framework
