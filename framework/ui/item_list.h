#pragma once
// The strings of a list box or combo box and the selected one. A sorted list inserts every added
// string before the first one that compares greater without regard to ASCII case (equal strings
// keep their order of addition), as Windows sorts such lists.
//
// Not thread-safe by itself: its owner guards it with the UI state lock.
#include <string>
#include <vector>

namespace framework {

// The Windows error results of list operations.
inline constexpr int LB_ERR = -1;
inline constexpr int CB_ERR = -1;

class ItemList {
 public:
  explicit ItemList(bool sorted) : sorted_(sorted) {}

  // Adds at the end, or at the sorted place; the new item's index.
  int Add(const std::string& text);
  // Inserts at `index` (-1: at the end) regardless of sorting; the index, or -1 when out of range.
  int Insert(int index, const std::string& text);
  // Removes item `index`; the count left, or -1 when out of range.
  int Delete(int index);
  void Clear();
  int Count() const { return static_cast<int>(items_.size()); }
  // The item's text, or nullptr when out of range.
  const std::string* At(int index) const;
  // The first item equal to `text` without regard to ASCII case, or -1.
  int FindExact(const std::string& text) const;
  // -1 clears the selection; false (selection unchanged) for another index out of range.
  bool Select(int index);
  int selection() const { return selection_; }
  const std::vector<std::string>& items() const { return items_; }

 private:
  bool sorted_;
  std::vector<std::string> items_;
  int selection_ = -1;
};

}  // namespace framework
