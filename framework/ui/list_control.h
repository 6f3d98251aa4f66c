#pragma once
// What list boxes and combo boxes share: their strings (item_list.h) and selection, guarded by the
// UI state lock. The program's changes never notify; a person's selection (UserSelect) notifies
// the parent with the control's selection-change code.
#include <optional>
#include <string>

#include "framework/ui/control.h"
#include "framework/ui/item_list.h"

namespace framework {

class ListControl : public Control {
 public:
  int AddString(const std::string& text);
  int InsertString(int index, const std::string& text);
  int DeleteString(int index);
  void ResetContent();
  int GetCount() const;
  // The item's text; nullopt when out of range.
  std::optional<std::string> GetText(int index) const;
  int FindStringExact(const std::string& text) const;
  // Selects item `index` (-1: none); LB_ERR when out of range.
  int SetCurSel(int index);
  int GetCurSel() const;
  // A person's choice of item `index`; false when out of range, hidden or disabled.
  bool UserSelect(int index);

  void FillSnapshot(ControlSnapshot& snapshot) const override;

 protected:
  ListControl(ControlKind kind, bool sorted, std::optional<UINT> selection_notification)
      : Control(kind), items_(sorted), selection_notification_(selection_notification) {}
  // Called on the owner thread after an item was selected or the selection was removed.
  virtual void OnSelectionChanged() {}

 private:
  ItemList items_;  // guarded by UiStateLock
  std::optional<UINT> selection_notification_;
};

}  // namespace framework
