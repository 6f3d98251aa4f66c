// The menus of quorin7.dll: the notification icon's four popups and the preferences menu bar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/resources/resource_library.h"

namespace resource_tests {
namespace {

// A menu written as lines: "text=command" for a command, "-" for a separator, and
// "text>" followed by the indented lines of a popup.
std::vector<std::string> Describe(std::span<const Q7MenuItem> items,
                                  const std::string& indent = "") {
  std::vector<std::string> lines;
  for (const Q7MenuItem& item : items) {
    if (item.flags & Q7_MENU_SEPARATOR) {
      lines.push_back(indent + "-");
    } else if (item.flags & Q7_MENU_POPUP) {
      lines.push_back(indent + item.text + ">");
      for (const std::string& line : Describe(framework::Items(item), indent + "  "))
        lines.push_back(line);
    } else {
      lines.push_back(indent + item.text + "=" + std::to_string(item.command_id));
    }
  }
  return lines;
}

TEST(TrayMenu, HasOnePopupPerLoginAndOverrideState) {
  const Q7Menu* menu = Library().FindMenu(1016);
  ASSERT_NE(menu, nullptr);
  auto popups = framework::Items(*menu);
  ASSERT_EQ(popups.size(), 4u);

  const std::vector<std::vector<std::string>> expected = {
      {"&Preferences=32772", "-", "&Login=32782", "&Help=57670"},
      {"&Preferences=32772", "-", "&Logout=32779", "&Help=57670"},
      {"&Preferences=32772", "-", "&Cancel Overrides=32773", "&Help=57670"},
      {"&Preferences=32772", "-", "&Cancel Overrides=32773", "&Logout=32779", "&Help=57670"},
  };
  for (std::size_t position = 0; position < popups.size(); ++position) {
    ASSERT_TRUE(popups[position].flags & Q7_MENU_POPUP) << "position " << position;
    EXPECT_EQ(Describe(framework::Items(popups[position])), expected[position])
        << "position " << position;
  }
}

TEST(PreferencesMenu, HasFileAndHelpWithTheDebugPopup) {
  const Q7Menu* menu = Library().FindMenu(1042);
  ASSERT_NE(menu, nullptr);
  const std::vector<std::string> expected = {
      "&File>",
      "  E&xit=1",
      "&Help>",
      "  &Online Help=32778",
      "  -",
      "  &Debug>",
      "    &Start Debug...=32787",
      "    St&op Debug=32788",
  };
  EXPECT_EQ(Describe(framework::Items(*menu)), expected);
}

TEST(Menus, StartWithEveryItemEnabledAndUnchecked) {
  // The program sets the debug items' state itself when the window opens; a grayed or checked
  // item in the library would show a wrong state before that.
  for (std::uint32_t id : {1016u, 1042u}) {
    const Q7Menu* menu = Library().FindMenu(id);
    ASSERT_NE(menu, nullptr);
    std::vector<std::span<const Q7MenuItem>> pending = {framework::Items(*menu)};
    while (!pending.empty()) {
      auto items = pending.back();
      pending.pop_back();
      for (const Q7MenuItem& item : items) {
        EXPECT_EQ(item.flags & (Q7_MENU_GRAYED | Q7_MENU_DISABLED | Q7_MENU_CHECKED), 0u)
            << "menu " << id << " item " << item.text;
        if (item.flags & Q7_MENU_POPUP) pending.push_back(framework::Items(item));
      }
    }
  }
}

}  // namespace
}  // namespace resource_tests
