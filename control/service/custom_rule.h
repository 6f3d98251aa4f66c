#pragma once
// Custom rules judge raw connections by remote address, port and program. A user data file holds
// each as the text "id:action:addresses:ports:programs:display text" (a "CRULE=" value).
//
//   addresses  items "a.b.c.d" or "a.b.c.d/n", separated by ","; an item without "/n" takes the
//              prefix text of the item before it (none for the first). A range starts at the
//              address itself (not aligned down to the prefix) and holds 2^(32-n) addresses, kept
//              to 32 bits: n = 0, a missing prefix or one outside 0..32 gives size 0, which
//              matches every address. An address inet_addr rejects starts at 0xFFFFFFFF.
//   ports      items "*", "low-high" or one port number, kept as texts.
//   programs   items kept with "\" put in front: "\*" or "\" and the start of a file name.
//   display    everything after the fifth ":" (may hold ":" and may be empty).
//
// The matching keeps the system's quirks, which stored rules and the service rely on: the low
// end of a port range drops the last character before the "-" ("1000-2000" starts at 100,
// "1000 -2000" at 1000), and a range whose end passes 2^32 wraps and matches nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/service/rule_table.h"

namespace control {

struct AddressRange {
  std::uint32_t start;  // host byte order
  std::uint32_t size;   // 0 = every address
  bool operator==(const AddressRange&) const = default;
};

struct CustomRule {
  // What a match means to the verdict worker: 0 blocks, 3 asks the service, any other value is
  // the verdict itself (1 allows).
  std::int32_t action = 0;
  std::vector<AddressRange> addresses;
  std::vector<std::string> ports;
  std::vector<std::string> programs;
  std::string display_text;
};

inline constexpr std::int32_t kRuleActionBlock = 0;
inline constexpr std::int32_t kRuleActionAskService = 3;

using CustomRuleTable = RuleTable<CustomRule, LockRank::kCustomRuleTable>;

// Nothing when the text has fewer than five ":" (the rule is dropped).
std::optional<IdentifiedRule<CustomRule>> ParseCustomRule(std::string_view text);

// A connection as the rules see it.
struct ConnectionKey {
  std::uint32_t address;  // the address text through inet_addr and ntohl
  std::uint32_t port;
  std::string program;    // "\" and the file name (the whole path when it has no separator)

  // `program_path` is split at its last "\" or "/".
  static ConnectionKey From(const std::string& address_text, std::uint32_t port,
                            std::string_view program_path);
};

bool Matches(const CustomRule& rule, const ConnectionKey& connection);

struct CustomRuleMatch {
  std::int32_t id;
  const CustomRule* rule;  // valid while the table's lock is held
};

// The first rule in table order that matches; the caller holds the table's lock.
std::optional<CustomRuleMatch> FindCustomRule(const CustomRuleTable::Map& rules,
                                              const ConnectionKey& connection);

}  // namespace control
