#pragma once
// Splitting of the rule texts of a user data file ("CRULE=" and "SRULE=" values). Pure.
#include <optional>
#include <string_view>
#include <vector>

namespace control {

// Splits at the first `separators` ":" into separators + 1 fields, the last being the rest of the
// text (which may hold further ":"); nothing when fewer ":" are present.
std::optional<std::vector<std::string_view>> SplitRuleFields(std::string_view text,
                                                            std::size_t separators);

// Splits a list field at every ","; every piece counts, empty ones included ("" gives one empty
// item, "a," gives "a" and "").
std::vector<std::string_view> SplitRuleItems(std::string_view field);

}  // namespace control
