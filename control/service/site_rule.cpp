/*
 * Turns an SRULE text into a SiteRule whose expression is compiled once, and looks a request up in
 * a table of such rules. FindSiteRule walks the map in its own order and asks SiteRuleKey of each
 * rule, stopping at the first non-empty key, so a rule whose expression failed to compile stays in
 * the table but never matches.
 */
#include "control/service/site_rule.h"

#include "control/service/rule_fields.h"
#include "platform/lenient_number.h"

namespace control {
namespace {

enum SiteRuleField { kId, kJoiner, kExpression, kDisplayText, kFieldCount };

// Holding nothing for a bad expression keeps the rule parsed and listed instead of dropping it.
std::optional<boost::regex> Compile(const std::string& expression) {
  try {
    return boost::regex(expression);
  } catch (const boost::regex_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<IdentifiedRule<SiteRule>> ParseSiteRule(std::string_view text) {
  const auto fields = SplitRuleFields(text, kFieldCount - 1);
  if (!fields) return std::nullopt;
  const auto& f = *fields;

  IdentifiedRule<SiteRule> parsed{platform::AtoiLike(f[kId]), {}};
  SiteRule& rule = parsed.rule;
  rule.joiner = f[kJoiner];
  rule.expression = f[kExpression];
  rule.display_text = f[kDisplayText];
  rule.compiled = Compile(rule.expression);
  return parsed;
}

std::string SiteRuleKey(const SiteRule& rule, const std::string& request) {
  if (!rule.compiled) return {};
  boost::smatch match;
  try {
    if (!boost::regex_search(request, match, *rule.compiled)) return {};
  } catch (const std::runtime_error&) {  // the engine gave up (complexity or stack limits)
    return {};
  }
  std::string key;
  // Group 0 is the whole match and is skipped; the joiner goes in before every group after the
  // first, even one that adds nothing, so a one-character or unmatched group still leaves its
  // joiner.
  for (std::size_t group = 1; group < match.size(); ++group) {
    if (group > 1) key += rule.joiner;
    const auto& text = match[group];
    if (text.length() > 0) key.append(text.first, text.second - 1);
  }
  return key;
}

std::optional<SiteRuleMatch> FindSiteRule(const SiteRuleTable::Map& rules,
                                          const std::string& request) {
  for (const auto& [id, rule] : rules) {
    if (std::string key = SiteRuleKey(rule, request); !key.empty()) {
      return SiteRuleMatch{id, &rule, std::move(key)};
    }
  }
  return std::nullopt;
}

}  // namespace control
