/*
 * Keeps list strings in a vector with a selection index. Insertions and deletions shift that index
 * so it stays on the same string. Sorted adding finds its place by binary search with a
 * case-insensitive order.
 */
#include "framework/ui/item_list.h"

#include <algorithm>
#include <cctype>

#include "framework/core/window_registry.h"

namespace framework {
namespace {

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

int ItemList::Add(const std::string& text) {
  if (!sorted_) return Insert(-1, text);
  // upper_bound places the new item after every equal one: adding "b" to ["a", "B", "c"] compares
  // false against "a" and "B" and true against "c", giving index 2.
  auto place = std::upper_bound(items_.begin(), items_.end(), text, LessIgnoringCase);
  return Insert(static_cast<int>(place - items_.begin()), text);
}

int ItemList::Insert(int index, const std::string& text) {
  if (index == -1) index = Count();
  if (index < 0 || index > Count()) return -1;
  items_.insert(items_.begin() + index, text);
  // An insert at or before the selected index moves the selection down, so selection 2 with an
  // insert at 1 becomes 3. A selection of -1 stays -1, because index is never negative here.
  if (selection_ >= index) ++selection_;
  return index;
}

int ItemList::Delete(int index) {
  if (index < 0 || index >= Count()) return -1;
  items_.erase(items_.begin() + index);
  if (selection_ == index) selection_ = -1;
  else if (selection_ > index) --selection_;
  return Count();
}

void ItemList::Clear() {
  items_.clear();
  selection_ = -1;
}

const std::string* ItemList::At(int index) const {
  return index >= 0 && index < Count() ? &items_[static_cast<std::size_t>(index)] : nullptr;
}

int ItemList::FindExact(const std::string& text) const {
  for (int i = 0; i < Count(); ++i) {
    if (EqualsIgnoringCase(items_[static_cast<std::size_t>(i)], text)) return i;
  }
  return -1;
}

bool ItemList::Select(int index) {
  if (index < -1 || index >= Count()) return false;
  selection_ = index;
  return true;
}

}  // namespace framework
