/*
 * Collects CRULE= and SRULE= texts from a user file's plain text and adds each parsable rule to
 * its table.
 */
#include "control/service/rule_loader.h"

namespace control {

std::vector<std::string> RuleTexts(std::string_view text, std::string_view key) {
  std::vector<std::string> texts;
  const bool has_line_breaks = text.find('\n') != std::string_view::npos;
  for (std::size_t found = text.find(key); found != std::string_view::npos;
       found = text.find(key, found + key.size())) {
    const std::size_t start = found + key.size();
    const std::size_t line_end = text.find('\n', start);
    if (line_end == std::string_view::npos) {
      texts.emplace_back(text.substr(start));
    } else {
      // Drops the character before "\n" (the CR); a "\n" right after the key gives an empty text,
      // and the guard keeps the length from wrapping below zero.
      texts.emplace_back(text.substr(start, line_end > start ? line_end - start - 1 : 0));
    }
    if (!has_line_breaks) break;
  }
  return texts;
}

void LoadRules(std::string_view user_file_text, CustomRuleTable& custom_rules,
               SiteRuleTable& site_rules) {
  for (const std::string& text : RuleTexts(user_file_text, "CRULE=")) {
    // A text the parser rejects skips just that rule; the rest still load.
    if (auto rule = ParseCustomRule(text)) custom_rules.SetAt(std::move(*rule));
  }
  for (const std::string& text : RuleTexts(user_file_text, "SRULE=")) {
    if (auto rule = ParseSiteRule(text)) site_rules.SetAt(std::move(*rule));
  }
}

}  // namespace control
