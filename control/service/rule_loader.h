#pragma once
// Loading a user's rules from the plain text of the user data file at login. The user's category
// mask comes from the same text: the caller sets `UserMask` to CategorySetFromText of the MASK=
// value it looks up (category_mask.h).
#include <string>
#include <string_view>
#include <vector>

#include "control/service/custom_rule.h"
#include "control/service/site_rule.h"

namespace control {

// The texts after every occurrence of `key` (anywhere in `text`, in text order, the search going
// on right after each key found): each runs to the first "\n" after its key, without the character
// just before that "\n" (the CR), or to the end of the text when no "\n" follows. A text without
// any "\n" gives only its first occurrence, to the end of the text.
std::vector<std::string> RuleTexts(std::string_view text, std::string_view key);

// Parses every "CRULE=" and "SRULE=" text and adds the rules to the tables (taking each table's
// lock per rule). A rule replaces the one of the same id; earlier rules otherwise stay.
// Malformed rule texts are dropped one by one.
void LoadRules(std::string_view user_file_text, CustomRuleTable& custom_rules,
               SiteRuleTable& site_rules);

}  // namespace control
