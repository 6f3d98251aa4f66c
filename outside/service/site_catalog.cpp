/*
 * Read-only lookups that fall back to the unknown-site answer or to a generated category name.
 */
#include "outside/service/site_catalog.h"

namespace outside {

SiteAnswer SiteCatalog::ForUrl(std::string_view url) const {
  const SitePrefix* best = nullptr;
  for (const auto& site : sites) {
    if (url.starts_with(site.prefix) && (!best || site.prefix.size() > best->prefix.size())) best = &site;
  }
  return best ? best->answer : unknown;
}

SiteAnswer SiteCatalog::ForRuleKey(std::string_view key) const {
  auto it = rule_keys.find(key);
  return it == rule_keys.end() ? unknown : it->second;
}

std::vector<std::string> SiteCatalog::CategoryNames(std::int32_t mask) const {
  std::vector<std::string> names;
  // Unsigned bits let bit 31 be tested; mask 5 gives bits 0 and 2, and mask -1 gives all 32.
  const auto bits = static_cast<std::uint32_t>(mask);
  for (int bit = 0; bit < 32; ++bit) {
    if (!(bits & (1u << bit))) continue;
    auto it = category_names.find(bit);
    names.push_back(it != category_names.end() ? it->second : "Category " + std::to_string(bit));
  }
  return names;
}

}  // namespace outside
