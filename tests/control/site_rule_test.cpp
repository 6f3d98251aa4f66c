#include "control/service/site_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace control;

TEST(SiteRuleText, ParsesEveryField) {
  const struct {
    std::string text;
    std::int32_t id;
    std::string joiner, expression, display_text;
  } cases[] = {
      {"5:/:x(a.)(b.):shown", 5, "/", "x(a.)(b.)", "shown"},
      {"5:/:x:", 5, "/", "x", ""},
      {"5:/:x:a:b", 5, "/", "x", "a:b"},
      {"id:::", 0, "", "", ""},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseSiteRule(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->id, c.id) << c.text;
    EXPECT_EQ(parsed->rule.joiner, c.joiner) << c.text;
    EXPECT_EQ(parsed->rule.expression, c.expression) << c.text;
    EXPECT_EQ(parsed->rule.display_text, c.display_text) << c.text;
  }
  EXPECT_FALSE(ParseSiteRule("5:/:x"));
  EXPECT_FALSE(ParseSiteRule(""));
}

TEST(SiteRuleKey, JoinsCapturesEachWithoutItsLastCharacter) {
  const struct {
    const char* what;
    std::string rule;
    std::string request;
    std::string key;
  } cases[] = {
      {"two groups", "5:/:x(a.)(b.):shown", "xa1b2", "a/b"},
      {"searched, not anchored", "5:/:x(a.)(b.):", "--xa1b2--", "a/b"},
      {"no match", "5:/:x(a.)(b.):", "xa1", ""},
      {"no groups", "1:/:xa:", "xa", ""},
      {"one-character groups keep the joiner", "1:-:(a)(b):", "ab", "-"},
      {"unmatched group adds nothing", "1:+:(q)?(ab):", "ab", "+a"},
      {"longer joiner", "1:, :(..)(..)(..):", "abcdef", "a, c, e"},
      {"case-sensitive", "1:/:(AB):", "ab", ""},
      {"Perl syntax", R"(1::GROUP\s+(\w+)\r?\n:)", "HELLO\r\nGROUP kids1\r\n", "kids"},
      {"first match only", "1:/:(\\d+):", "a12b345", "1"},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseSiteRule(c.rule);
    ASSERT_TRUE(parsed) << c.what;
    EXPECT_EQ(SiteRuleKey(parsed->rule, c.request), c.key) << c.what;
  }
}

TEST(SiteRuleTable, TheFirstRuleWithAKeyDecides) {
  SiteRuleTable table;
  // Order: 0 (bucket 0), 16 (bucket 1), 33 (bucket 2).
  table.SetAt(*ParseSiteRule("33:/:(.+):last"));
  table.SetAt(*ParseSiteRule("16:/:GROUP (\\w+):group"));
  table.SetAt(*ParseSiteRule("0:/:(x)(y):joiner only"));
  const auto rules = table.Lock();

  auto match = FindSiteRule(*rules, "GROUP kids ");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->id, 16);
  EXPECT_EQ(match->key, "kid");
  EXPECT_EQ(match->rule->display_text, "group");

  match = FindSiteRule(*rules, "xy");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->id, 0);
  EXPECT_EQ(match->key, "/");

  EXPECT_EQ(FindSiteRule(*rules, "zz")->id, 33);
  EXPECT_FALSE(FindSiteRule(*rules, "z")) << "a one-character capture gives an empty key";
}

TEST(SiteRuleTable, BrokenExpressionsSkipOnlyTheirOwnRule) {
  const std::string request(40, 'x');
  const struct {
    const char* what;
    std::string rule;
  } cases[] = {
      {"does not compile", "0:/:(unclosed:"},
      {"does not compile either", "0:/:x{2,1}:"},
      // Would give a key through its second branch if the engine did not give up first.
      {"search abandoned by the engine", "0:/:((x+x+)+y)|(x+)$:"},
  };
  for (const auto& c : cases) {
    SiteRuleTable table;
    table.SetAt(*ParseSiteRule(c.rule));
    table.SetAt(*ParseSiteRule("16:/:(xxx):fallback"));
    const auto rules = table.Lock();
    EXPECT_EQ(SiteRuleKey(*rules->Find(0), request), "") << c.what;
    const auto match = FindSiteRule(*rules, request);
    ASSERT_TRUE(match) << c.what;
    EXPECT_EQ(match->id, 16) << c.what;
    EXPECT_EQ(match->key, "xx") << c.what;
  }
}

}  // namespace
