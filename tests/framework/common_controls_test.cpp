// Tree views and status bars inside a dialog: the visible walk, expansion with the notification
// that may refuse it, selection, and status bar parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/ui/status_bar.h"
#include "framework/ui/tree_view.h"
#include "framework/ui/ui_input.h"
#include "tests/framework/dialog_fixture.h"

namespace dialog_testing {
namespace {

// Ids of the tree in the dialog layout and of the status bar that StatusBarTest creates at run
// time.
constexpr int kTreeId = 1000;
constexpr int kStatusId = 1010;

// A popup dialog 803 wide and 300 high with one shown tree whose items, root items included, have
// expand buttons; StatusBarTest measures its bar against these sizes.
DialogLayout TreeLayout() {
  return {"Sections", WS_POPUP, 0, 803, 300,
          {{kTreeId, "SysTreeView32", "", 0, {0, 0, 200, 280}, kShown | TVS_HASBUTTONS | TVS_LINESATROOT, 0}}};
}

// Logs the tree's notifications and refuses to expand or collapse the item "Locked".
class TreeDialog : public MappedDialog<TreeDialog> {
 public:
  TreeDialog() : MappedDialog(TreeLayout()) {}
  // Maps only WM_NOTIFY, so every notification the tree sends reaches OnNotify.
  static const Map& GetMessageMap() {
    static const Map map{Map::OnMessage(WM_NOTIFY, &TreeDialog::OnNotify)};
    return map;
  }
  TreeView& tree() { return *GetDlgItemAs<TreeView>(kTreeId); }
  std::vector<std::string> notices;

 private:
  // Names the code, with any code other than the first three logged as "selected", and records it
  // with the new item's text. Returning 1 to TVN_ITEMEXPANDING for "Locked" refuses that
  // expansion; every other notification returns 0 and is allowed.
  LRESULT OnNotify(WPARAM, LPARAM l) {
    const auto& notice = *reinterpret_cast<const NMTREEVIEW*>(l);
    std::string name = notice.hdr.code == TVN_ITEMEXPANDING  ? "expanding "
                       : notice.hdr.code == TVN_ITEMEXPANDED ? "expanded "
                       : notice.hdr.code == TVN_SELCHANGING  ? "selecting "
                                                             : "selected ";
    notices.push_back(name + notice.itemNew.text);
    return notice.hdr.code == TVN_ITEMEXPANDING && notice.itemNew.text == "Locked" ? 1 : 0;
  }
};

class TreeViewTest : public DialogTest {
 protected:
  // Builds A (A1, A2 (A2x)), Locked (Secret) and C, all collapsed, and keeps the handles the tests
  // use.
  void SetUp() override {
    DialogTest::SetUp();
    ASSERT_TRUE(dialog_.Create());
    TreeView& tree = dialog_.tree();
    a_ = tree.InsertItem("A");
    a1_ = tree.InsertItem("A1", a_);
    a2_ = tree.InsertItem("A2", a_);
    a2x_ = tree.InsertItem("A2x", a2_);
    locked_ = tree.InsertItem("Locked");
    tree.InsertItem("Secret", locked_);
    tree.InsertItem("C");
  }
  // Follows GetNextVisibleItem from the first visible item until it returns 0, giving the texts in
  // display order.
  std::vector<std::string> Walk() {
    std::vector<std::string> texts;
    for (HTREEITEM item = dialog_.tree().GetFirstVisibleItem(); item != 0;
         item = dialog_.tree().GetNextVisibleItem(item))
      texts.push_back(dialog_.tree().GetItemText(item));
    return texts;
  }

  TreeDialog dialog_;
  HTREEITEM a_ = 0, a1_ = 0, a2_ = 0, a2x_ = 0, locked_ = 0;
};

TEST_F(TreeViewTest, VisibleWalkSkipsChildrenOfCollapsedItems) {
  EXPECT_EQ(Walk(), (std::vector<std::string>{"A", "Locked", "C"}));
  ASSERT_TRUE(dialog_.tree().Expand(a_, TVE_EXPAND));
  EXPECT_EQ(Walk(), (std::vector<std::string>{"A", "A1", "A2", "Locked", "C"}));
  ASSERT_TRUE(dialog_.tree().Expand(a2_, TVE_EXPAND));
  EXPECT_EQ(Walk(), (std::vector<std::string>{"A", "A1", "A2", "A2x", "Locked", "C"}));
  // Collapsing A hides its whole subtree; A2 stays expanded underneath.
  ASSERT_TRUE(dialog_.tree().Expand(a_, TVE_COLLAPSE));
  EXPECT_EQ(Walk(), (std::vector<std::string>{"A", "Locked", "C"}));
  EXPECT_TRUE(dialog_.tree().IsExpanded(a2_));
  EXPECT_FALSE(dialog_.tree().Expand(a1_, TVE_EXPAND));  // no children

  // The snapshot lists only the visible items, with each item's level, whether it has children and
  // whether it is expanded.
  auto snapshot = SnapshotWindow(dialog_.hwnd());
  const ControlSnapshot* tree = FindControl(*snapshot, kTreeId);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->items, (std::vector<std::string>{"A", "Locked", "C"}));
  EXPECT_EQ(tree->tree[0].level, 0);
  EXPECT_TRUE(tree->tree[0].has_children);
  EXPECT_FALSE(tree->tree[0].expanded);
}

TEST_F(TreeViewTest, ExpandingNotificationMayRefuse) {
  // ExpandItem acts as a person would, so TVN_ITEMEXPANDING is sent; the dialog's refusal leaves
  // Locked collapsed and no "expanded" notice follows.
  EXPECT_FALSE(ExpandItem(dialog_.hwnd(), kTreeId, "Locked", true));
  EXPECT_FALSE(dialog_.tree().IsExpanded(locked_));
  EXPECT_EQ(dialog_.notices, (std::vector<std::string>{"expanding Locked"}));

  dialog_.notices.clear();
  EXPECT_TRUE(ExpandItem(dialog_.hwnd(), kTreeId, "A", true));
  EXPECT_EQ(dialog_.notices, (std::vector<std::string>{"expanding A", "expanded A"}));
  EXPECT_TRUE(ExpandItem(dialog_.hwnd(), kTreeId, "A2", true));
  EXPECT_FALSE(ExpandItem(dialog_.hwnd(), kTreeId, "A2x", false));  // no children
}

TEST_F(TreeViewTest, ProgramExpansionNotifiesOnlyTheFirstTime) {
  ASSERT_TRUE(dialog_.tree().Expand(a_, TVE_EXPAND));
  ASSERT_TRUE(dialog_.tree().Expand(a_, TVE_COLLAPSE));
  // Only the first program expansion of A is announced; the collapse after it sends nothing.
  EXPECT_EQ(dialog_.notices, (std::vector<std::string>{"expanding A", "expanded A"}));
  // A person's collapse and expansion are always announced.
  EXPECT_TRUE(dialog_.tree().UserExpand(a_, true));
  // Four notices: the first two plus expanding and expanded from the user's expansion of A, which
  // was collapsed.
  EXPECT_EQ(dialog_.notices.size(), 4u);
}

TEST_F(TreeViewTest, CollapsingMovesAHiddenSelectionToTheItem) {
  dialog_.tree().Expand(a_, TVE_EXPAND);
  dialog_.tree().Expand(a2_, TVE_EXPAND);
  ASSERT_TRUE(SelectItem(dialog_.hwnd(), kTreeId, "A2x"));
  EXPECT_EQ(dialog_.tree().GetSelectedItem(), a2x_);
  // Collapsing A hides A2x, so the selection moves to A and the dialog is told "selected A".
  ASSERT_TRUE(dialog_.tree().Expand(a_, TVE_COLLAPSE));
  EXPECT_EQ(dialog_.tree().GetSelectedItem(), a_);
  EXPECT_EQ(dialog_.notices.back(), "selected A");
  EXPECT_FALSE(SelectItem(dialog_.hwnd(), kTreeId, "A2x"));  // not visible now
  // The index counts within the visible walk, so 2 is C.
  EXPECT_TRUE(SelectItem(dialog_.hwnd(), kTreeId, 2));        // the visible walk: A, Locked, C
  EXPECT_EQ(dialog_.tree().GetItemText(dialog_.tree().GetSelectedItem()), "C");
}

TEST_F(TreeViewTest, InsertPlacesAndDeleteRemovesSubtrees) {
  TreeView& tree = dialog_.tree();
  HTREEITEM first = tree.InsertItem("First", TVI_ROOT, TVI_FIRST);
  HTREEITEM after_a = tree.InsertItem("AfterA", TVI_ROOT, a_);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"First", "A", "AfterA", "Locked", "C"}));
  EXPECT_EQ(tree.GetNextSiblingItem(first), a_);
  EXPECT_EQ(tree.GetParentItem(a2x_), a2_);
  // 9999 is no item, so the insert fails and returns 0.
  EXPECT_EQ(tree.InsertItem("Orphan", 9999), 0u);
  tree.Expand(a_, TVE_EXPAND);
  tree.SelectItem(a2x_);
  // Deleting A removes its whole subtree, which clears the selection that was inside it and leaves
  // A2x's handle reading as empty text.
  ASSERT_TRUE(tree.DeleteItem(a_));
  EXPECT_EQ(tree.GetSelectedItem(), 0u);
  EXPECT_EQ(tree.GetItemText(a2x_), "");
  EXPECT_EQ(Walk(), (std::vector<std::string>{"First", "AfterA", "Locked", "C"}));
  EXPECT_TRUE(tree.DeleteItem(after_a));
}

class StatusBarTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    ASSERT_TRUE(dialog_.Create());
    ASSERT_TRUE(bar_.Create(dialog_, kStatusId, WS_CHILD | WS_VISIBLE | CCS_BOTTOM));
  }
  TreeDialog dialog_;  // 803 pixels wide
  StatusBar bar_;
};

TEST_F(StatusBarTest, PartsByRightEdge) {
  // The bar spans the dialog's client width and, with CCS_BOTTOM, ends at the dialog's bottom edge
  // at 300.
  EXPECT_EQ(bar_.GetClientRect().Width(), 803);
  EXPECT_EQ(bar_.Position().bottom, 300);
  // Each value is a part's right edge and -1 stretches the last part to the bar's end, so the
  // third part runs from 700 to 803. There is no part 3, so its rectangle is empty and setting its
  // text fails.
  ASSERT_TRUE(bar_.SetParts({600, 700, -1}));
  EXPECT_EQ(bar_.GetRect(0), (RECT{0, 0, 600, kStatusBarHeight}));
  EXPECT_EQ(bar_.GetRect(1), (RECT{600, 0, 700, kStatusBarHeight}));
  EXPECT_EQ(bar_.GetRect(2), (RECT{700, 0, 803, kStatusBarHeight}));
  EXPECT_EQ(bar_.GetRect(3), RECT{});

  ASSERT_TRUE(bar_.SetText(0, "  Ready", SBT_NOBORDERS));
  ASSERT_TRUE(bar_.SetText(1, " LOGGED IN"));
  EXPECT_FALSE(bar_.SetText(3, "none"));
  EXPECT_EQ(bar_.GetText(0), "  Ready");
  // GetTextType returns the flag given with the text, and 0 when none was given.
  EXPECT_EQ(bar_.GetTextType(0), SBT_NOBORDERS);
  EXPECT_EQ(bar_.GetTextType(1), 0u);

  // The bar follows its parent's width; the last part reaches its end.
  RECT window = dialog_.GetWindowRect();
  ASSERT_TRUE(dialog_.SetWindowPos(HWND_TOP, window.left, window.top, 900, 300, SWP_NOZORDER));
  EXPECT_EQ(bar_.GetRect(2).right, 900);
  // Fewer parts keep the texts of the parts that remain.
  ASSERT_TRUE(bar_.SetParts({500, -1}));
  EXPECT_EQ(bar_.GetText(1), " LOGGED IN");
  // An empty list of parts is refused.
  EXPECT_FALSE(bar_.SetParts({}));
}

TEST_F(StatusBarTest, SnapshotListsPartsAndTexts) {
  bar_.SetParts({600, 700, -1});
  bar_.SetText(2, "alice");
  auto snapshot = SnapshotWindow(dialog_.hwnd());
  const ControlSnapshot* bar = FindControl(*snapshot, kStatusId);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->kind, ControlKind::kStatusBar);
  // The snapshot keeps the edges as given, -1 included, and one text per part, empty for parts
  // whose text was never set.
  EXPECT_EQ(bar->part_edges, (std::vector<int>{600, 700, -1}));
  EXPECT_EQ(bar->items, (std::vector<std::string>{"", "", "alice"}));
}

}  // namespace
}  // namespace dialog_testing
