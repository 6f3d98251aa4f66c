/*
 * Cuts rule texts into ":" fields and "," items as views into the caller's text, which must
 * outlive them.
 */
#include "control/service/rule_fields.h"

namespace control {

std::optional<std::vector<std::string_view>> SplitRuleFields(std::string_view text,
                                                            std::size_t separators) {
  std::vector<std::string_view> fields;
  // For "a:b:c:d" with 2 separators the fields are "a", "b" and "c:d".
  for (std::size_t i = 0; i < separators; ++i) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    fields.push_back(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  fields.push_back(text);
  return fields;
}

std::vector<std::string_view> SplitRuleItems(std::string_view field) {
  std::vector<std::string_view> items;
  for (std::size_t comma; (comma = field.find(',')) != std::string_view::npos;) {
    items.push_back(field.substr(0, comma));
    field.remove_prefix(comma + 1);
  }
  // The piece after the last comma is always kept, even when empty.
  items.push_back(field);
  return items;
}

}  // namespace control
