#pragma once
// What the service knows about sites: category names by bit, the category bits and cache hint of
// each site (by URL prefix) and of each rule key, and the answer for everything else.
//
// Category bits are 32-bit sets sent as signed decimal numbers (bit 31 makes them negative). The
// cache hint is what the client reads from CACHE=: 1 = cache the answer under the full address,
// 2 = do not cache it.
//
// Immutable once built; safe to read from any number of threads.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace outside {

struct SiteAnswer {
  std::int32_t mask = 0;
  int cache = 1;
};

struct SitePrefix {
  std::string prefix;  // compared literally with the start of the address the client sends
  SiteAnswer answer;
};

struct SiteCatalog {
  std::map<int, std::string> category_names;  // bit number (0-31) -> name
  std::vector<SitePrefix> sites;
  std::map<std::string, SiteAnswer, std::less<>> rule_keys;  // "CR7=10.0.0.1:25", "SR5=a/b"
  SiteAnswer unknown;                                        // sites and keys not listed

  // The entry with the longest prefix of `url`, else `unknown`.
  SiteAnswer ForUrl(std::string_view url) const;
  // The entry of exactly this rule key (kind, "R", id, "=", value), else `unknown`.
  SiteAnswer ForRuleKey(std::string_view key) const;
  // One name per set bit, lowest bit first; a bit without a name reads "Category N".
  std::vector<std::string> CategoryNames(std::int32_t mask) const;
};

}  // namespace outside
