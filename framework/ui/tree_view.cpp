/*
 * Models a tree-view control as a map from handle to Node plus an ordered list of root handles.
 * Each node keeps its parent and its ordered child handles, and handles come from an incrementing
 * counter. Readers take UiStateLock, writers a UiStateChange, and the "Locked" helpers expect the
 * caller to hold one. Select and ChangeExpansion send TVN_ notifications to the parent with the
 * lock released, then check the item again under a new change, so the parent can veto with a
 * nonzero result. Visible order is a depth-first walk that enters only expanded nodes.
 */
#include "framework/ui/tree_view.h"

#include <algorithm>

#include "framework/core/send_message.h"

namespace framework {

const TreeView::Node* TreeView::FindLocked(HTREEITEM item) const {
  auto found = nodes_.find(item);
  return found == nodes_.end() ? nullptr : &found->second;
}

// Parent 0 means the root list; an unknown parent gives nullptr, which makes InsertItem return 0.
std::vector<HTREEITEM>* TreeView::SiblingsLocked(HTREEITEM parent) {
  if (parent == 0) return &roots_;
  auto found = nodes_.find(parent);
  return found == nodes_.end() ? nullptr : &found->second.children;
}

// Uses at(), so callers pass only the parent field of a node already found in nodes_.
const std::vector<HTREEITEM>& TreeView::SiblingsLocked(HTREEITEM parent) const {
  return parent == 0 ? roots_ : nodes_.at(parent).children;
}

// TVI_FIRST inserts at the front, TVI_LAST at the end, and any other value after that sibling.
// With siblings {3, 5}, inserting after 3 gives {3, new, 5}; a handle that is not among the
// siblings returns 0 and inserts nothing.
HTREEITEM TreeView::InsertItem(const std::string& text, HTREEITEM parent, HTREEITEM insert_after) {
  UiStateChange change;
  if (parent == TVI_ROOT) parent = 0;
  std::vector<HTREEITEM>* siblings = SiblingsLocked(parent);
  if (!siblings) return 0;
  auto place = siblings->end();
  if (insert_after == TVI_FIRST) {
    place = siblings->begin();
  } else if (insert_after != TVI_LAST) {
    place = std::find(siblings->begin(), siblings->end(), insert_after);
    if (place == siblings->end()) return 0;
    ++place;
  }
  // DeleteAllItems does not reset the counter, so these methods do not hand out a deleted handle
  // again.
  HTREEITEM item = next_handle_++;
  siblings->insert(place, item);
  // A new node starts with data 0, no children, collapsed and never expanded.
  nodes_[item] = Node{text, 0, parent, {}, false, false};
  return item;
}

// Erases children before the node itself and clears the selection if it falls anywhere in the
// subtree, without sending any notification.
void TreeView::EraseLocked(HTREEITEM item) {
  for (HTREEITEM child : nodes_.at(item).children) EraseLocked(child);
  if (selected_ == item) selected_ = 0;
  nodes_.erase(item);
}

bool TreeView::DeleteItem(HTREEITEM item) {
  UiStateChange change;
  const Node* node = FindLocked(item);
  if (!node) return false;
  auto* siblings = SiblingsLocked(node->parent);
  // Unlinks the item from its parent's child list before erasing the subtree; the parent of a live
  // node is always found.
  siblings->erase(std::find(siblings->begin(), siblings->end(), item));
  EraseLocked(item);
  return true;
}

// Clears the selection without TVN_SELCHANGED.
void TreeView::DeleteAllItems() {
  UiStateChange change;
  nodes_.clear();
  roots_.clear();
  selected_ = 0;
}

std::string TreeView::GetItemText(HTREEITEM item) const {
  auto lock = UiStateLock();
  const Node* node = FindLocked(item);
  return node ? node->text : std::string();
}

bool TreeView::SetItemText(HTREEITEM item, const std::string& text) {
  UiStateChange change;
  auto found = nodes_.find(item);
  if (found == nodes_.end()) return false;
  found->second.text = text;
  return true;
}

LPARAM TreeView::GetItemData(HTREEITEM item) const {
  auto lock = UiStateLock();
  const Node* node = FindLocked(item);
  return node ? node->data : 0;
}

bool TreeView::SetItemData(HTREEITEM item, LPARAM data) {
  UiStateChange change;
  auto found = nodes_.find(item);
  if (found == nodes_.end()) return false;
  found->second.data = data;
  return true;
}

HTREEITEM TreeView::GetRootItem() const {
  auto lock = UiStateLock();
  return roots_.empty() ? 0 : roots_.front();
}

HTREEITEM TreeView::GetChildItem(HTREEITEM item) const {
  auto lock = UiStateLock();
  const Node* node = FindLocked(item);
  return node && !node->children.empty() ? node->children.front() : 0;
}

HTREEITEM TreeView::GetNextSiblingItem(HTREEITEM item) const {
  auto lock = UiStateLock();
  const Node* node = FindLocked(item);
  if (!node) return 0;
  const auto& siblings = SiblingsLocked(node->parent);
  auto place = std::find(siblings.begin(), siblings.end(), item) + 1;
  return place == siblings.end() ? 0 : *place;
}

HTREEITEM TreeView::GetParentItem(HTREEITEM item) const {
  auto lock = UiStateLock();
  const Node* node = FindLocked(item);
  return node ? node->parent : 0;
}

bool TreeView::ItemHasChildren(HTREEITEM item) const {
  auto lock = UiStateLock();
  const Node* node = FindLocked(item);
  return node && !node->children.empty();
}

bool TreeView::IsExpanded(HTREEITEM item) const {
  auto lock = UiStateLock();
  const Node* node = FindLocked(item);
  return node && node->expanded;
}

// Pre-order step. Suppose root A is expanded with children B and C, and B is collapsed with child
// D. Then A leads to B, B leads to C (D is skipped), and C climbs to A, which has no next root,
// giving 0.
HTREEITEM TreeView::NextVisibleLocked(HTREEITEM item) const {
  const Node* node = FindLocked(item);
  if (!node) return 0;
  if (node->expanded && !node->children.empty()) return node->children.front();
  // Otherwise the next sibling of the item or of its nearest ancestor that has one.
  for (HTREEITEM current = item; current != 0; current = nodes_.at(current).parent) {
    const auto& siblings = SiblingsLocked(nodes_.at(current).parent);
    auto place = std::find(siblings.begin(), siblings.end(), current) + 1;
    if (place != siblings.end()) return *place;
  }
  return 0;
}

// Roots are always visible, so the first root is the first visible item.
HTREEITEM TreeView::GetFirstVisibleItem() const { return GetRootItem(); }

HTREEITEM TreeView::GetNextVisibleItem(HTREEITEM item) const {
  auto lock = UiStateLock();
  return NextVisibleLocked(item);
}

std::vector<HTREEITEM> TreeView::VisibleItems() const {
  auto lock = UiStateLock();
  std::vector<HTREEITEM> items;
  for (HTREEITEM item = roots_.empty() ? 0 : roots_.front(); item != 0; item = NextVisibleLocked(item))
    items.push_back(item);
  return items;
}

// Returns the first visible item whose text matches, in visible order, or 0.
HTREEITEM TreeView::FindVisibleItem(const std::string& text) const {
  for (HTREEITEM item : VisibleItems()) {
    if (GetItemText(item) == text) return item;
  }
  return 0;
}

HTREEITEM TreeView::GetSelectedItem() const {
  auto lock = UiStateLock();
  return selected_;
}

// Caller holds the lock; an unknown handle or 0 gives a zeroed record.
TVITEM TreeView::ItemRecord(HTREEITEM item) const {
  const Node* node = FindLocked(item);
  if (!node) return {};
  return {item, node->expanded ? TVIS_EXPANDED : 0, node->text, node->data};
}

// The record is built under the lock, but SendMessage runs after it is released so the parent's
// handler can call back into the tree. Returns 0 when there is no parent window.
LRESULT TreeView::Notify(UINT code, UINT action, HTREEITEM old_item, HTREEITEM new_item) {
  UiWindow* parent = parent_window();
  if (!parent) return 0;
  NMTREEVIEW notice;
  {
    auto lock = UiStateLock();
    notice.hdr = {handle_, static_cast<UINT_PTR>(id()), code};
    notice.action = action;
    notice.itemOld = ItemRecord(old_item);
    notice.itemNew = ItemRecord(new_item);
  }
  return framework::SendMessage(parent->hwnd(), WM_NOTIFY, static_cast<WPARAM>(id()),
                     reinterpret_cast<LPARAM>(&notice));
}

// 0 clears the selection, and an unknown nonzero handle fails. Choosing the selected item again
// returns true without notices. A nonzero TVN_SELCHANGING result vetoes the change, and the item
// is checked again because the handler may have deleted it.
bool TreeView::Select(HTREEITEM item, UINT action) {
  HTREEITEM old_item = 0;
  {
    auto lock = UiStateLock();
    if (item != 0 && !FindLocked(item)) return false;
    old_item = selected_;
  }
  if (old_item == item) return true;
  if (Notify(TVN_SELCHANGING, action, old_item, item) != 0) return false;
  {
    UiStateChange change;
    if (item != 0 && !FindLocked(item)) return false;
    selected_ = item;
  }
  Notify(TVN_SELCHANGED, action, old_item, item);
  return true;
}

// Strict ancestry: an item is not its own ancestor, and selected_ 0 yields false.
bool TreeView::IsAncestorLocked(HTREEITEM ancestor, HTREEITEM item) const {
  for (const Node* node = FindLocked(item); node && node->parent != 0; node = FindLocked(node->parent)) {
    if (node->parent == ancestor) return true;
  }
  return false;
}

// Fails for an unknown action, an item without children, or one already in the wanted state.
// Notifications go out only for a person's action or an item's first expansion. A collapse that
// hides the selected descendant moves the selection to the collapsed item.
bool TreeView::ChangeExpansion(HTREEITEM item, UINT action, bool by_person) {
  if (action != TVE_TOGGLE && action != TVE_EXPAND && action != TVE_COLLAPSE) return false;
  bool expand = false;
  bool notify = by_person;
  {
    auto lock = UiStateLock();
    const Node* node = FindLocked(item);
    if (!node || node->children.empty()) return false;
    expand = action == TVE_TOGGLE ? !node->expanded : action == TVE_EXPAND;
    if (expand == node->expanded) return false;
    // Example: the program's first expansion of an item notifies; its second expansion of the same
    // item does not.
    notify = notify || !node->expanded_once;
  }
  UINT effective = expand ? TVE_EXPAND : TVE_COLLAPSE;
  if (notify && Notify(TVN_ITEMEXPANDING, effective, 0, item) != 0) return false;
  bool selection_hidden = false;
  {
    UiStateChange change;
    auto found = nodes_.find(item);
    if (found == nodes_.end()) return false;
    found->second.expanded = expand;
    if (expand) found->second.expanded_once = true;
    selection_hidden = !expand && IsAncestorLocked(item, selected_);
  }
  if (notify) Notify(TVN_ITEMEXPANDED, effective, 0, item);
  if (selection_hidden) Select(item, TVC_UNKNOWN);
  return true;
}

// Refuses 0, so a person cannot clear the selection, and does nothing while the control is hidden
// or disabled.
bool TreeView::UserSelect(HTREEITEM item) {
  return IsVisible() && IsEnabled() && item != 0 && Select(item, TVC_BYMOUSE);
}

bool TreeView::UserExpand(HTREEITEM item, bool expand) {
  return IsVisible() && IsEnabled() && ChangeExpansion(item, expand ? TVE_EXPAND : TVE_COLLAPSE, true);
}

void TreeView::FillSnapshot(ControlSnapshot& snapshot) const {
  Control::FillSnapshot(snapshot);
  for (HTREEITEM item = roots_.empty() ? 0 : roots_.front(); item != 0; item = NextVisibleLocked(item)) {
    const Node& node = nodes_.at(item);
    int level = 0;
    // The level is the number of ancestors: roots are 0 and their children 1.
    for (HTREEITEM up = node.parent; up != 0; up = nodes_.at(up).parent) ++level;
    // The selection index is the item's position in the visible list; a selected item not visited
    // leaves the snapshot's selection unchanged.
    if (item == selected_) snapshot.selection = static_cast<int>(snapshot.items.size());
    snapshot.items.push_back(node.text);
    snapshot.tree.push_back({node.text, level, !node.children.empty(), node.expanded});
  }
}

}  // namespace framework
