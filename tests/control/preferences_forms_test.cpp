/*
 * Checks the helpers behind the preferences pages with literal input: reading the display-options
 * command, taking the typed password and account name out of form text, ordering the user list,
 * splitting the maintenance command line, placing the status-bar edges, and building and
 * navigating the section tree. None of them needs a window or the service, so each case runs
 * directly against the helper's return value. The section-tree test feeds strings through a lookup
 * callback, which lets it decide per id whether a string exists.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "control/ui/page_forms.h"
#include "control/ui/section_tree.h"

namespace {

using control::DisplayOptions;

// Flags are on only for an exact "name=on"; the dial mode comes from searching the whole command
// for words, with "never" tried first, then "prompt", then "auto", so a word in another parameter
// can win.
TEST(DisplayOptionsTest, WordsAnywhereInTheCommand) {
  struct Case {
    const char* command;
    DisplayOptions expected;
  };
  // Expected values are in field order tray, blocked, taskbar, dial, where dial 0, 1 and 2 stand
  // for never, prompt and auto.
  const Case cases[] = {
      {"DisplayOptions?dial=auto", {0, 0, 0, 2}},
      {"DisplayOptions?tray=on&blocked=on&taskbar=on&dial=prompt", {1, 1, 1, 1}},
      {"DisplayOptions?tray=on&dial=never", {1, 0, 0, 0}},
      {"DisplayOptions?taskbar=on", {0, 0, 1, 0}},  // no dial value: never
      {"DisplayOptions?dial=prompt&x=auto", {0, 0, 0, 1}},  // "prompt" is tested before "auto"
      {"DisplayOptions?dial=auto&x=never", {0, 0, 0, 0}},   // "never" first of all
      {"DisplayOptions?TRAY=on&dial=AUTO", {0, 0, 0, 0}},   // case-sensitive
  };
  for (const Case& c : cases) {
    DisplayOptions o = control::ParseDisplayOptions(c.command);
    EXPECT_EQ(o.show_tray, c.expected.show_tray) << c.command;
    EXPECT_EQ(o.show_blocked, c.expected.show_blocked) << c.command;
    EXPECT_EQ(o.show_taskbar, c.expected.show_taskbar) << c.command;
    EXPECT_EQ(o.dial, c.expected.dial) << c.command;
  }
}

// Everything after the first "pass=" is returned verbatim, later ampersands and fields included;
// without "pass=" the result is empty.
TEST(PageFormsTest, TypedAdministratorPasswordIsTheRestAfterPass) {
  EXPECT_EQ(control::TypedAdminPassword("Login?pass=se%26cret"), "se%26cret");  // not decoded
  EXPECT_EQ(control::TypedAdminPassword("Login?pass=a&pass=b"), "a&pass=b");
  EXPECT_EQ(control::TypedAdminPassword("Login?pass="), "");
  EXPECT_EQ(control::TypedAdminPassword("Login"), "");
}

// The name is cut at the suffix's first occurrence, not only at the end: "aSbS" with "S" gives
// "a"; an empty or absent suffix leaves the name whole.
TEST(PageFormsTest, AccountNameCutsAtTheFirstSuffix) {
  struct Case {
    const char* group;
    const char* suffix;
    const char* shown;
  };
  const Case cases[] = {
      {"familyX-sfx", "X-sfx", "family"},
      {"familyX-sfx", "", "familyX-sfx"},
      {"aSbS", "S", "a"},
      {"family", "X-sfx", "family"},  // suffix absent
      {"X-sfx", "X-sfx", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(control::AccountName(c.group, c.suffix), c.shown) << c.group << "/" << c.suffix;
}

// Moves the exact match to the front and keeps the others in order; a last user differing in case,
// or an empty last user even when the list holds an empty name, changes nothing.
TEST(PageFormsTest, LastUserIsListedFirst) {
  using List = std::vector<std::string>;
  EXPECT_EQ(control::UsersLastFirst({"A", "B", "C"}, "B"), (List{"B", "A", "C"}));
  EXPECT_EQ(control::UsersLastFirst({"A", "B", "C"}, "C"), (List{"C", "A", "B"}));
  EXPECT_EQ(control::UsersLastFirst({"A", "B", "C"}, "b"), (List{"A", "B", "C"}));  // case-sensitive
  EXPECT_EQ(control::UsersLastFirst({"A", "B", "C"}, ""), (List{"A", "B", "C"}));
  EXPECT_EQ(control::UsersLastFirst({"A", "", "C"}, ""), (List{"A", "", "C"}));
  EXPECT_EQ(control::UsersLastFirst({}, "B"), List{});
}

// Only the first blank separates; the parameters keep their inner blanks, and a line without a
// blank is all program.
TEST(PageFormsTest, MaintenanceCommandSplitsAtTheFirstBlank) {
  auto line = control::SplitMaintenanceCommand("/opt/q7/setup maintain --all now");
  EXPECT_EQ(line.program, "/opt/q7/setup");
  EXPECT_EQ(line.parameters, "maintain --all now");
  line = control::SplitMaintenanceCommand("/opt/q7/setup");
  EXPECT_EQ(line.program, "/opt/q7/setup");
  EXPECT_EQ(line.parameters, "");
}

// The width is divided by 8 in whole numbers before multiplying: 803/8 = 100 gives edges 600 and
// 700, a width of 7 gives 0 and 0, and -1 always ends the list.
TEST(PageFormsTest, StatusPartsAtSixAndSevenEighths) {
  EXPECT_EQ(control::StatusPartEdges(803), (std::vector<int>{600, 700, -1}));
  EXPECT_EQ(control::StatusPartEdges(7), (std::vector<int>{0, 0, -1}));
}

// Fixed sections always appear; spare ids 123 and 125 add top-level sections before Administration
// and 127 and 129 add administration children after Upgrade, each only when its string exists and
// is neither empty nor BLANK in any letter case.
TEST(SectionTreeTest, SpareSectionsOnlyWhenTheirStringIsSet) {
  auto texts = [](std::map<std::uint32_t, std::string> spare) {
    std::map<std::uint32_t, std::string> strings = {{2, "About"},     {3, "Options"},        {4, "User"},
                                                    {5, "Site Review"}, {6, "My Account"}, {7, "Maintenance"},
                                                    {8, "Profiles"}, {9, "Administration"}, {17, "Upgrade"}};
    // merge moves only ids not already in the table, so a spare entry can never replace a fixed
    // string.
    strings.merge(spare);
    std::vector<std::string> shown;
    // The callback returns nullopt for an id with no string, the same as a missing resource.
    for (const auto& item : control::BuildSections([&](std::uint32_t id) -> std::optional<std::string> {
           auto it = strings.find(id);
           if (it == strings.end()) return std::nullopt;
           return it->second;
         })) {
      // Two leading blanks mark an item under Administration, so one flat list compares both text
      // and nesting.
      shown.push_back((item.under_administration ? "  " : "") + item.text);
    }
    return shown;
  };
  using List = std::vector<std::string>;
  // Options, string id 3, appears under Administration after Profiles, not in its id order.
  const List shipped = {"About", "User", "Site Review", "Administration", "  My Account", "  Profiles",
                        "  Options", "  Maintenance", "  Upgrade"};
  EXPECT_EQ(texts({{123, "BLANK"}, {125, "BLANK"}, {127, "BLANK"}, {129, "BLANK"}}), shipped);
  EXPECT_EQ(texts({}), shipped) << "missing strings";
  EXPECT_EQ(texts({{123, "blank"}, {125, ""}, {127, "Blank"}}), shipped);
  // A non-blank 123 with blank 125 shows one spare; 129 alone adds only Reports at the end.
  EXPECT_EQ(texts({{123, "Rules"}, {125, "BLANK"}, {127, "BLANK"}, {129, "Reports"}}),
            (List{"About", "User", "Site Review", "Rules", "Administration", "  My Account", "  Profiles",
                  "  Options", "  Maintenance", "  Upgrade", "  Reports"}));
  EXPECT_EQ(texts({{123, "One"}, {125, "Two"}, {127, "Three"}, {129, "Four"}}),
            (List{"About", "User", "Site Review", "One", "Two", "Administration", "  My Account", "  Profiles",
                  "  Options", "  Maintenance", "  Upgrade", "  Three", "  Four"}));
}

// A word must match a section's name written without blanks, in any letter case; anything else,
// including the empty word, "my account", a plural or a prefix, falls back to About's id 2.
TEST(SectionTreeTest, GotoWords) {
  struct Case {
    const char* word;
    std::uint32_t section;
  };
  const Case cases[] = {
      {"about", 2},       {"user", 4},        {"SiteReview", 5}, {"administration", 9}, {"myaccount", 6},
      {"PROFILES", 8},    {"options", 3},     {"maintenance", 7}, {"upgrade", 17},      {"", 2},
      {"my account", 2},  {"users", 2},       {"use", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(control::GotoSection(c.word), c.section) << c.word;
}

}  // namespace
