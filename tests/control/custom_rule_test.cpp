/*
 * Tests turning custom rule text into a CustomRule, matching a rule against a ConnectionKey, and
 * keeping rules by id in a CustomRuleTable. Rule text is split at its first five colons into id,
 * action, addresses, ports and programs, and whatever follows the fifth colon is the display text.
 * Matches needs the address, the port and the program to pass together. The table is changed
 * through SetAt and RemoveAll and read through Lock, and FindCustomRule walks the locked rules in
 * table order and returns the first match with its id.
 */
#include "control/service/custom_rule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/service/inet_address.h"

namespace {

using namespace control;
using ::testing::ElementsAre;

// A failed parse is reported but still yields a default CustomRule, so the calling test can go on
// checking the other fields.
CustomRule Parsed(const std::string& text) {
  auto parsed = ParseCustomRule(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? parsed->rule : CustomRule{};
}

TEST(CustomRuleText, ParsesEveryField) {
  auto parsed = ParseCustomRule("7:0:10.0.0.0/8:*:*:");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->id, 7);
  EXPECT_EQ(parsed->rule.action, 0);
  EXPECT_THAT(parsed->rule.addresses, ElementsAre(AddressRange{0x0A000000, 16777216}));
  EXPECT_THAT(parsed->rule.ports, ElementsAre("*"));
  EXPECT_THAT(parsed->rule.programs, ElementsAre("\\*"));
  EXPECT_EQ(parsed->rule.display_text, "");

  // The id may be negative, the empty port item between the two commas is kept as "", and the
  // display text keeps its own colon because it takes everything after the fifth colon.
  parsed = ParseCustomRule("-12:3:1.2.3.4/32:80,,1000-2000:a.exe,b.exe:Chat: blocked");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->id, -12);
  EXPECT_EQ(parsed->rule.action, 3);
  EXPECT_THAT(parsed->rule.addresses, ElementsAre(AddressRange{0x01020304, 1}));
  EXPECT_THAT(parsed->rule.ports, ElementsAre("80", "", "1000-2000"));
  EXPECT_THAT(parsed->rule.programs, ElementsAre("\\a.exe", "\\b.exe"));
  EXPECT_EQ(parsed->rule.display_text, "Chat: blocked");
}

TEST(CustomRuleText, OddFields) {
  // Text ids and actions read as 0, and an empty address gives kInaddrNone with count 0. The
  // trailing sixth colon is left over as the display text ":".
  const CustomRule empty = Parsed("x:y:::::");
  EXPECT_EQ(empty.action, 0);
  EXPECT_THAT(empty.addresses, ElementsAre(AddressRange{kInaddrNone, 0}));
  EXPECT_THAT(empty.ports, ElementsAre(""));
  EXPECT_THAT(empty.programs, ElementsAre("\\"));
  EXPECT_EQ(empty.display_text, ":");
  EXPECT_EQ(ParseCustomRule("x:y:::::")->id, 0);
  // Fields split as id 1, action 1, addresses "a,", ports "b,", programs "c," and text ":". The
  // trailing empty program item is kept as a lone "\".
  EXPECT_THAT(Parsed("1:1:a,:b,:c,::").programs, ElementsAre("\\c", "\\"));
}

TEST(CustomRuleText, RulesWithTooFewSeparatorsAreDropped) {
  // Every text here has at most four colons, one short of the five that separate the six fields.
  for (const char* text : {"", "7", "7:0:10.0.0.0/8:*:*", "1:2:3:4"}) {
    EXPECT_FALSE(ParseCustomRule(text)) << text;
  }
}

TEST(CustomRuleText, AddressRanges) {
  const struct {
    std::string addresses;
    std::vector<AddressRange> ranges;
  } cases[] = {
      {"10.1.0.0/16,10.2.0.0", {{0x0A010000, 65536}, {0x0A020000, 65536}}},  // prefix carried on
      {"1.0.0.0,2.0.0.0/24,3.0.0.0", {{0x01000000, 0}, {0x02000000, 256}, {0x03000000, 256}}},
      {"10.0.0.200/24", {{0x0A0000C8, 256}}},  // not aligned down
      {"1.2.3.4/33,5.6.7.8/-1,9.9.9.9/0", {{0x01020304, 0}, {0x05060708, 0}, {0x09090909, 0}}},
      {"1.2.3.4/8/9", {{0x01020304, 16777216}}},  // the prefix text reads like atol: 8
      {"1.2.3.4/x", {{0x01020304, 0}}},
      {"bogus/8,/16", {{kInaddrNone, 16777216}, {kInaddrNone, 65536}}},
      {"10.1/31", {{0x0A000001, 2}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parsed("1:0:" + c.addresses + ":*:*:").addresses, c.ranges) << c.addresses;
  }
}

// One connection checked against one rule, together with the expected result and a label for
// failure messages.
struct MatchCase {
  const char* what;
  std::string rule;
  std::string address;
  std::uint32_t port;
  std::string program_path;
  bool matches;
};

TEST(CustomRuleMatch, AddressPortAndProgramTests) {
  const MatchCase cases[] = {
      {"in range", "1:0:10.0.0.0/8:*:*:", "10.255.255.255", 1, "a", true},
      {"above range", "1:0:10.0.0.0/8:*:*:", "11.0.0.0", 1, "a", false},
      {"below range", "1:0:10.0.0.0/8:*:*:", "9.255.255.255", 1, "a", false},
      {"address without prefix matches all", "1:0:10.0.0.1:*:*:", "192.168.0.1", 1, "a", true},
      {"unaligned start", "1:0:10.0.0.200/24:*:*:", "10.0.0.100", 1, "a", false},
      {"unaligned range end", "1:0:10.0.0.200/24:*:*:", "10.0.1.199", 1, "a", true},
      {"one address", "1:0:1.2.3.4/32:*:*:", "1.2.3.4", 1, "a", true},
      {"next address", "1:0:1.2.3.4/32:*:*:", "1.2.3.5", 1, "a", false},
      {"range passing 2^32 wraps", "1:0:255.255.255.0/23:*:*:", "255.255.255.1", 1, "a", false},
      {"second range", "1:0:1.2.3.4/32,5.6.7.0/24:*:*:", "5.6.7.9", 1, "a", true},
      {"short address form", "1:0:10.1/32:*:*:", "10.0.0.1", 1, "a", true},
      {"port listed", "1:0:1.2.3.4:80,443:*:", "1.2.3.4", 443, "a", true},
      {"port not listed", "1:0:1.2.3.4:80,443:*:", "1.2.3.4", 8080, "a", false},
      {"port as text", "1:0:1.2.3.4:080:*:", "1.2.3.4", 80, "a", false},
      {"range low drops a digit", "1:0:1.2.3.4:1000-2000:*:", "1.2.3.4", 100, "a", true},
      {"range low end", "1:0:1.2.3.4:1000-2000:*:", "1.2.3.4", 99, "a", false},
      {"range high end", "1:0:1.2.3.4:1000-2000:*:", "1.2.3.4", 2000, "a", true},
      {"above range high", "1:0:1.2.3.4:1000-2000:*:", "1.2.3.4", 2001, "a", false},
      {"range written with a blank", "1:0:1.2.3.4:1000 -2000:*:", "1.2.3.4", 999, "a", false},
      {"range with a blank low end", "1:0:1.2.3.4:1000 -2000:*:", "1.2.3.4", 1000, "a", true},
      {"open range low", "1:0:1.2.3.4:-5:*:", "1.2.3.4", 0, "a", true},
      {"program by name", "1:0:1.2.3.4:*:a.exe,b.exe:", "1.2.3.4", 1, "C:\\Apps\\A.EXE", true},
      {"program second name", "1:0:1.2.3.4:*:a.exe,b.exe:", "1.2.3.4", 1, "C:\\b.exe", true},
      {"other program", "1:0:1.2.3.4:*:a.exe,b.exe:", "1.2.3.4", 1, "C:\\Apps\\c.exe", false},
      {"name prefix", "1:0:1.2.3.4:*:a.exe:", "1.2.3.4", 1, "C:\\a.exe.old", true},
      {"name shorter than item", "1:0:1.2.3.4:*:a.exe:", "1.2.3.4", 1, "C:\\a.ex", false},
      {"path without separator", "1:0:1.2.3.4:*:a.exe:", "1.2.3.4", 1, "a.exe", false},
      {"slash separates too", "1:0:1.2.3.4:*:curl:", "1.2.3.4", 1, "/usr/bin/curl", true},
      {"directory is not the name", "1:0:1.2.3.4:*:apps:", "1.2.3.4", 1, "C:\\apps\\x.exe", false},
      {"any program", "1:0:1.2.3.4:*:x,*:", "1.2.3.4", 1, "whatever", true},
      {"empty program item", "1:0:1.2.3.4:*::", "1.2.3.4", 1, "C:\\x.exe", true},
      {"all three needed", "1:0:10.0.0.0/8:80:a.exe:", "10.0.0.1", 81, "C:\\a.exe", false},
      // 255.255.255.255 (also what bad text gives) lies in no range: a range would have to end
      // at 2^32, which wraps to 0.
      {"bad rule address with prefix", "1:0:bogus/32:*:*:", "255.255.255.255", 1, "a", false},
      {"bad connection address", "1:0:0.0.0.0/1,128.0.0.0/1:*:*:", "not an address", 1, "a", false},
  };
  for (const auto& c : cases) {
    // The key is built from address text, port and full program path, the same form every case
    // uses.
    const auto connection = ConnectionKey::From(c.address, c.port, c.program_path);
    EXPECT_EQ(Matches(Parsed(c.rule), connection), c.matches) << c.what;
  }
}

TEST(CustomRuleTable, TheFirstMatchInTableOrderDecides) {
  CustomRuleTable table;
  // Ids 16 (bucket 1), then 1 and 2 (bucket 0, 2 added last): order 2, 1, 16.
  table.SetAt(*ParseCustomRule("16:1:*:*:*:sixteen"));
  table.SetAt(*ParseCustomRule("1:0:10.0.0.0/8:*:*:one"));
  table.SetAt(*ParseCustomRule("2:3:1.2.3.4/32:*:*:two"));
  const auto key = [](const char* address) { return ConnectionKey::From(address, 80, "x"); };

  // The locked rules are dereferenced for each search and kept for the whole lookup.
  auto rules = table.Lock();
  auto match = FindCustomRule(*rules, key("10.0.0.1"));
  ASSERT_TRUE(match);
  EXPECT_EQ(match->id, 1);
  EXPECT_EQ(match->rule->display_text, "one");
  EXPECT_EQ(FindCustomRule(*rules, key("1.2.3.4"))->id, 2);
  EXPECT_EQ(FindCustomRule(*rules, key("8.8.8.8"))->id, 16);
}

TEST(CustomRuleTable, ALaterRuleOfTheSameIdReplacesTheEarlierInItsPlace) {
  CustomRuleTable table;
  table.SetAt(*ParseCustomRule("1:0:*:*:*:first"));
  table.SetAt(*ParseCustomRule("2:0:2.2.2.2/32:*:*:second"));
  table.SetAt(*ParseCustomRule("1:1:9.9.9.9/32:*:*:replaced"));
  const auto rules = table.Lock();
  std::vector<std::string> order;
  // Iterating the locked table yields id and rule pairs in table order. Ids 1 and 2 share a
  // bucket, with 2 ahead of 1 as in the previous test.
  for (const auto& [id, rule] : *rules) order.push_back(rule.display_text);
  EXPECT_THAT(order, ElementsAre("second", "replaced"));

  EXPECT_FALSE(FindCustomRule(*rules, ConnectionKey::From("1.1.1.1", 1, "x")));
  const auto match = FindCustomRule(*rules, ConnectionKey::From("9.9.9.9", 1, "x"));
  ASSERT_TRUE(match);
  EXPECT_EQ(match->id, 1);
  EXPECT_EQ(match->rule->action, 1);
}

TEST(CustomRuleTable, RemoveAllEmptiesTheTable) {
  CustomRuleTable table;
  // The rule matches any address, so finding nothing afterwards shows the table is empty.
  table.SetAt(*ParseCustomRule("1:0:*:*:*:"));
  table.RemoveAll();
  EXPECT_FALSE(FindCustomRule(*table.Lock(), ConnectionKey::From("1.1.1.1", 1, "x")));
}

}  // namespace
