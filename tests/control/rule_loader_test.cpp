/*
 * Tests the rule loader. RuleTexts takes every text after a key up to its line end. LoadRules
 * fills the custom and site rule tables from a login answer. The tables must stay usable while
 * other threads search them, under their locks, during reloads and resets.
 */
#include "control/service/rule_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace control;
using ::testing::ElementsAre;

// A text runs from just after the key to the character before the next LF. That one character is
// dropped whether or not it is CR, and with no LF after it the text runs to the end. In
// "CRULE=abc\nX" the text is "ab".
TEST(RuleTexts, EveryOccurrenceUpToItsLineEnd) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> rules;
  } cases[] = {
      {"CR LF lines", "MASK=3\r\nCRULE=1:a\r\nPASS=x\r\nCRULE=2:b\r\n", {"1:a", "2:b"}},
      {"last line without line break", "CRULE=1\r\nCRULE=2", {"1", "2"}},
      {"no line break at all: first only", "CRULE=1 CRULE=2", {"1 CRULE=2"}},
      {"a later occurrence on the last line counts", "X\r\nCRULE=1 CRULE=2", {"1 CRULE=2", "2"}},
      {"the character before LF goes, CR or not", "CRULE=abc\nX", {"ab"}},
      {"empty rule text", "CRULE=\r\nCRULE=\n", {"", ""}},
      {"anywhere in a line, case-sensitive", "XCRULE=1\r\ncrule=2\r\n", {"1"}},
      {"none", "MASK=1\r\nSRULE=1:a:b:c\r\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(RuleTexts(c.text, "CRULE="), c.rules) << c.what;
}

// Holds the table's lock while copying, and keeps the table's own order, which the expectations
// below pin.
std::vector<std::string> DisplayTexts(const CustomRuleTable& table) {
  std::vector<std::string> texts;
  const auto rules = table.Lock();
  for (const auto& [id, rule] : *rules) texts.push_back(rule.display_text);
  return texts;
}

// Rule 2 is dropped for having too few fields. Rule 1's second line replaces its first. The result
// follows the table's order, not the input's. Site rule 6 has no display field and is dropped,
// leaving one site rule, which is found by a matching host.
TEST(LoadRules, AddsBothKindsDropsMalformedAndReplacesById) {
  CustomRuleTable custom;
  SiteRuleTable site;
  LoadRules(
      "UPW=pw\r\nMASK=12\r\n"
      "CRULE=1:0:10.0.0.0/8:*:*:first\r\n"
      "CRULE=2:0:10.0.0.0/8:*:*\r\n"  // only four ":"
      "CRULE=3:1:*:*:*:third\r\n"
      "CRULE=1:0:10.0.0.0/8:*:*:first again\r\n"
      "SRULE=5:/:x(a.)(b.):shown\r\n"
      "SRULE=6:/:no display\r\n",
      custom, site);
  EXPECT_THAT(DisplayTexts(custom), ElementsAre("third", "first again"));
  const auto site_rules = site.Lock();
  ASSERT_EQ(site_rules->GetCount(), 1u);
  EXPECT_EQ(FindSiteRule(*site_rules, "xa1b2")->key, "a/b");
}

// A second load adds to what is loaded and does not empty it. Id 2 is replaced and id 18 added,
// and the order is again the table's.
TEST(LoadRules, AnotherLoginAddsToTheRulesAlreadyLoaded) {
  CustomRuleTable custom;
  SiteRuleTable site;
  LoadRules("CRULE=1:0:*:*:*:kept\r\nCRULE=2:0:*:*:*:old\r\n", custom, site);
  LoadRules("CRULE=2:0:*:*:*:new\r\nCRULE=18:0:*:*:*:added", custom, site);
  EXPECT_THAT(DisplayTexts(custom), ElementsAre("new", "kept", "added"));
}

// Workers search while the login loads and a session reset empties the tables.
TEST(LoadRules, TablesStaySoundWhileSearchedFromOtherThreads) {
  CustomRuleTable custom;
  SiteRuleTable site;
  std::atomic<bool> done{false};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&] {
      while (!done) {
        {
          const auto rules = custom.Lock();
          // Every load writes only rules with display text "r", so any other text would show a
          // read of a half-changed table.
          if (auto match = FindCustomRule(*rules, ConnectionKey::From("10.0.0.1", 80, "C:\\a.exe"))) {
            EXPECT_EQ(match->rule->display_text, "r");
          }
        }
        const auto rules = site.Lock();
        if (auto match = FindSiteRule(*rules, "xa1b2")) {
          EXPECT_EQ(match->key, "a/b");
        }
      }
    });
  }
  // Every tenth round empties both tables right after loading, so the workers meet both empty and
  // loaded tables.
  for (int round = 0; round < 300; ++round) {
    LoadRules("CRULE=1:0:10.0.0.0/8:80:a.exe:r\r\nCRULE=" + std::to_string(round) +
                  ":0:10.0.0.0/8:80:a.exe:r\r\nSRULE=5:/:x(a.)(b.):s\r\n",
              custom, site);
    if (round % 10 == 0) {
      custom.RemoveAll();
      site.RemoveAll();
    }
  }
  done = true;
  for (auto& worker : workers) worker.join();
}

}  // namespace
