#pragma once
// A tree view: items with text and a value, under the root or under another item, each either
// expanded or collapsed, and one selected item.
//
// Notifications go to the parent as WM_NOTIFY (lParam points at an NMTREEVIEW valid during the
// call), sent synchronously on the owner thread:
//   TVN_SELCHANGING (a non-zero result refuses), then TVN_SELCHANGED, when the selection changes;
//   TVN_ITEMEXPANDING (a non-zero result refuses), then TVN_ITEMEXPANDED, when an item expands or
//   collapses. The program's Expand sends them only for an item that has never been expanded
//   before (as Windows' tree control); a person's expansion (UserExpand) always sends them.
// Collapsing an item whose descendant is selected selects the collapsed item itself.
//
// The visible walk (GetFirstVisibleItem / GetNextVisibleItem) goes through the items in display
// order and skips the children of collapsed items.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/ui/control.h"

namespace framework {

using HTREEITEM = std::uint64_t;  // 0 is no item
inline const HTREEITEM TVI_ROOT = static_cast<HTREEITEM>(-0x10000);
inline const HTREEITEM TVI_FIRST = static_cast<HTREEITEM>(-0x0FFFF);
inline const HTREEITEM TVI_LAST = static_cast<HTREEITEM>(-0x0FFFE);

// Expand actions and selection causes, with the Windows values.
inline constexpr UINT TVE_COLLAPSE = 0x0001;
inline constexpr UINT TVE_EXPAND = 0x0002;
inline constexpr UINT TVE_TOGGLE = 0x0003;
inline constexpr UINT TVC_UNKNOWN = 0x0000;
inline constexpr UINT TVC_BYMOUSE = 0x0001;
inline constexpr UINT TVIS_EXPANDED = 0x0020;

inline constexpr UINT TVN_SELCHANGING = static_cast<UINT>(-401);
inline constexpr UINT TVN_SELCHANGED = static_cast<UINT>(-402);
inline constexpr UINT TVN_ITEMEXPANDING = static_cast<UINT>(-405);
inline constexpr UINT TVN_ITEMEXPANDED = static_cast<UINT>(-406);

struct NMHDR {
  HWND hwndFrom = 0;
  UINT_PTR idFrom = 0;
  UINT code = 0;
};

struct TVITEM {
  HTREEITEM hItem = 0;
  UINT state = 0;  // TVIS_EXPANDED
  std::string text;
  LPARAM lParam = 0;
};

struct NMTREEVIEW {
  NMHDR hdr;
  UINT action = 0;  // TVE_* for expansion, TVC_* for selection
  TVITEM itemOld;
  TVITEM itemNew;
};

class TreeView : public Control {
 public:
  TreeView() : Control(ControlKind::kTreeView) {}

  // Adds `text` under `parent` (TVI_ROOT for a root item) after `insert_after` (TVI_FIRST,
  // TVI_LAST or a sibling); 0 when the parent or sibling does not exist.
  HTREEITEM InsertItem(const std::string& text, HTREEITEM parent = TVI_ROOT,
                       HTREEITEM insert_after = TVI_LAST);
  // Removes the item and its descendants; a removed selection leaves none.
  bool DeleteItem(HTREEITEM item);
  void DeleteAllItems();

  std::string GetItemText(HTREEITEM item) const;
  bool SetItemText(HTREEITEM item, const std::string& text);
  LPARAM GetItemData(HTREEITEM item) const;
  bool SetItemData(HTREEITEM item, LPARAM data);

  HTREEITEM GetRootItem() const;
  HTREEITEM GetChildItem(HTREEITEM item) const;
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
  HTREEITEM GetParentItem(HTREEITEM item) const;
  bool ItemHasChildren(HTREEITEM item) const;
  bool IsExpanded(HTREEITEM item) const;

  HTREEITEM GetFirstVisibleItem() const;
  HTREEITEM GetNextVisibleItem(HTREEITEM item) const;
  std::vector<HTREEITEM> VisibleItems() const;

  HTREEITEM GetSelectedItem() const;
  // Selects `item` (0: none); false when it does not exist or the parent refused.
  bool SelectItem(HTREEITEM item) { return Select(item, TVC_UNKNOWN); }
  // The program's expansion (TVE_EXPAND, TVE_COLLAPSE, TVE_TOGGLE); false when refused, when the
  // item has no children, or when it is already in that state.
  bool Expand(HTREEITEM item, UINT action) { return ChangeExpansion(item, action, false); }

  // A person's selection and expansion (by mouse): false when hidden or disabled, or refused.
  bool UserSelect(HTREEITEM item);
  bool UserExpand(HTREEITEM item, bool expand);
  // The visible item with this exact text (case-sensitive), or 0.
  HTREEITEM FindVisibleItem(const std::string& text) const;

  void FillSnapshot(ControlSnapshot& snapshot) const override;

 private:
  struct Node {
    std::string text;
    LPARAM data = 0;
    HTREEITEM parent = 0;
    std::vector<HTREEITEM> children;
    bool expanded = false;
    bool expanded_once = false;
  };

  bool Select(HTREEITEM item, UINT action);
  bool ChangeExpansion(HTREEITEM item, UINT action, bool by_person);
  LRESULT Notify(UINT code, UINT action, HTREEITEM old_item, HTREEITEM new_item);
  TVITEM ItemRecord(HTREEITEM item) const;  // lock held
  const Node* FindLocked(HTREEITEM item) const;
  std::vector<HTREEITEM>* SiblingsLocked(HTREEITEM parent);
  const std::vector<HTREEITEM>& SiblingsLocked(HTREEITEM parent) const;
  HTREEITEM NextVisibleLocked(HTREEITEM item) const;
  bool IsAncestorLocked(HTREEITEM ancestor, HTREEITEM item) const;
  void EraseLocked(HTREEITEM item);

  // Guarded by UiStateLock.
  std::map<HTREEITEM, Node> nodes_;
  std::vector<HTREEITEM> roots_;
  HTREEITEM selected_ = 0;
  HTREEITEM next_handle_ = 1;
};

}  // namespace framework
