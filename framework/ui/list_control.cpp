/*
 * Wraps ItemList with the UI state lock: reads take UiStateLock, and changes hold a UiStateChange
 * for their scope. OnSelectionChanged and parent notices run only after that scope has closed.
 */
#include "framework/ui/list_control.h"

namespace framework {

int ListControl::AddString(const std::string& text) {
  UiStateChange change;
  return items_.Add(text);
}

int ListControl::InsertString(int index, const std::string& text) {
  UiStateChange change;
  return items_.Insert(index, text);
}

int ListControl::DeleteString(int index) {
  int result = 0;
  bool deselected = false;
  {
    UiStateChange change;
    // This is checked before Delete, because Delete resets the selection it would be compared
    // against.
    deselected = items_.selection() == index;
    result = items_.Delete(index);
  }
  if (deselected) OnSelectionChanged();
  return result;
}

void ListControl::ResetContent() {
  bool deselected = false;
  {
    UiStateChange change;
    deselected = items_.selection() != -1;
    items_.Clear();
  }
  if (deselected) OnSelectionChanged();
}

int ListControl::GetCount() const {
  auto lock = UiStateLock();
  return items_.Count();
}

std::optional<std::string> ListControl::GetText(int index) const {
  auto lock = UiStateLock();
  const std::string* text = items_.At(index);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

int ListControl::FindStringExact(const std::string& text) const {
  auto lock = UiStateLock();
  return items_.FindExact(text);
}

int ListControl::SetCurSel(int index) {
  {
    UiStateChange change;
    // Select accepts -1, so SetCurSel(-1) clears the selection and returns -1, the same value as
    // LB_ERR; OnSelectionChanged still runs.
    if (!items_.Select(index)) return LB_ERR;
  }
  OnSelectionChanged();
  return index;
}

int ListControl::GetCurSel() const {
  auto lock = UiStateLock();
  return items_.selection();
}

bool ListControl::UserSelect(int index) {
  // Rejecting -1 here means a person cannot clear the selection. The parent notice is sent only
  // when the control was built with a notification code.
  if (index < 0 || !IsVisible() || !IsEnabled() || SetCurSel(index) == LB_ERR) return false;
  if (selection_notification_) NotifyParent(*selection_notification_);
  return true;
}

void ListControl::FillSnapshot(ControlSnapshot& snapshot) const {
  Control::FillSnapshot(snapshot);
  snapshot.items = items_.items();
  snapshot.selection = items_.selection();
}

}  // namespace framework
