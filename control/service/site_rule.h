#pragma once
// Site rules pull a key out of a non-web request text with a regular expression. A user data file
// holds each as the text "id:joiner:expression:display text" (an "SRULE=" value; the expression
// cannot hold ":", the display text is everything after the third ":").
//
// Expressions use Boost.Regex's default Perl syntax, case-sensitive. The key of a match is built
// from capture groups 1, 2, ... to the last group in order, with the joiner between every two
// groups; each group's matched text gives all but its last character (an empty or unmatched group
// gives nothing). So "x(a.)(b.)" with joiner "/" turns "xa1b2" into "a/b".
//
// An expression that does not compile, or a search that the engine abandons (too complex), makes
// that rule yield no key, so the next rule is tried.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/regex.hpp>

#include "control/service/rule_table.h"

namespace control {

struct SiteRule {
  std::string joiner;
  std::string expression;
  std::string display_text;
  std::optional<boost::regex> compiled;  // empty when the expression does not compile
};

using SiteRuleTable = RuleTable<SiteRule, LockRank::kSiteRuleTable>;

// Nothing when the text has fewer than three ":" (the rule is dropped).
std::optional<IdentifiedRule<SiteRule>> ParseSiteRule(std::string_view text);

// The joined key of the rule's first match in `request`; empty when there is none.
std::string SiteRuleKey(const SiteRule& rule, const std::string& request);

struct SiteRuleMatch {
  std::int32_t id;
  const SiteRule* rule;  // valid while the table's lock is held
  std::string key;
};

// The first rule in table order whose key is not empty; the caller holds the table's lock.
std::optional<SiteRuleMatch> FindSiteRule(const SiteRuleTable::Map& rules,
                                          const std::string& request);

}  // namespace control
