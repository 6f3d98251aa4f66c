/*
 * Parses rule texts and tests connections against rules. ParseCustomRule turns the address field
 * into host-order ranges and keeps ports and programs as texts, putting "\" in front of each
 * program. ConnectionKey::From reduces a connection to the same form. Matches needs the address,
 * some port item and some program item to match, and FindCustomRule returns the first matching
 * rule.
 */
#include "control/service/custom_rule.h"

#include <algorithm>

#include "control/service/inet_address.h"
#include "control/service/rule_fields.h"
#include "platform/lenient_number.h"

namespace control {
namespace {

enum CustomRuleField { kId, kAction, kAddresses, kPorts, kPrograms, kDisplayText, kFieldCount };

// The shift is done in 64 bits because shifting a 32-bit value by 32 is undefined. "24" gives 1 <<
// 8 = 256. "0" gives 1 << 32, which is cut to 0 (every address), and "40" is out of range, so it
// becomes 0 as well.
std::uint32_t RangeSize(std::string_view prefix_text) {
  std::int32_t n = platform::AtoiLike(prefix_text);
  if (n < 0 || n > 32) n = 0;
  return static_cast<std::uint32_t>(std::uint64_t{1} << (32 - n));
}

std::vector<AddressRange> ParseAddresses(std::string_view field) {
  std::vector<AddressRange> ranges;
  std::string_view prefix_text;  // carried over to items without their own prefix
  for (std::string_view item : SplitRuleItems(field)) {
    std::string_view address = item;
    if (const std::size_t slash = item.find('/'); slash != std::string_view::npos) {
      address = item.substr(0, slash);
      prefix_text = item.substr(slash + 1);
    }
    ranges.push_back({InetAddrHostOrder(std::string(address)), RangeSize(prefix_text)});
  }
  return ranges;
}

// An empty address list matches nothing. The end wraps in 32 bits: start 0xFFFFFF00 with size
// 0x200 ends at 0x100, and no address lies in it.
bool AddressMatches(const std::vector<AddressRange>& ranges, std::uint32_t address) {
  return std::any_of(ranges.begin(), ranges.end(), [address](const AddressRange& range) {
    return range.size == 0 ||
           (range.start <= address && address < static_cast<std::uint32_t>(range.start + range.size));
  });
}

// The low text loses its last character: "1000-2000" reads "100" as the low end. Items without "-"
// compare as exact decimal text, so "080" never matches port 80.
bool PortItemMatches(std::string_view item, std::uint32_t port) {
  if (item == "*") return true;
  if (const std::size_t dash = item.find('-'); dash != std::string_view::npos) {
    std::string_view low_text = item.substr(0, dash);
    if (!low_text.empty()) low_text.remove_suffix(1);
    const std::int64_t low = platform::AtoiLike(low_text);
    const std::int64_t high = platform::AtoiLike(item.substr(dash + 1));
    return low <= port && port <= high;
  }
  return item == std::to_string(port);
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

// Any program matches "\*". Other items match as a case-insensitive ASCII prefix, so "\fire"
// matches "\Firefox.exe".
bool ProgramItemMatches(std::string_view item, std::string_view program) {
  return item == "\\*" || StartsWithIgnoringCase(program, item);
}

}  // namespace

std::optional<IdentifiedRule<CustomRule>> ParseCustomRule(std::string_view text) {
  // Passes 5, the number of ":" between the six fields.
  const auto fields = SplitRuleFields(text, kFieldCount - 1);
  if (!fields) return std::nullopt;
  const auto& f = *fields;

  IdentifiedRule<CustomRule> parsed{platform::AtoiLike(f[kId]), {}};
  CustomRule& rule = parsed.rule;
  rule.action = platform::AtoiLike(f[kAction]);
  rule.addresses = ParseAddresses(f[kAddresses]);
  for (std::string_view item : SplitRuleItems(f[kPorts])) rule.ports.emplace_back(item);
  for (std::string_view item : SplitRuleItems(f[kPrograms])) {
    // With "\" in front, items compare against ConnectionKey's "\" and file name; a stored "*"
    // becomes "\*".
    rule.programs.push_back("\\" + std::string(item));
  }
  rule.display_text = f[kDisplayText];
  return parsed;
}

ConnectionKey ConnectionKey::From(const std::string& address_text, std::uint32_t port,
                                  std::string_view program_path) {
  std::string program(program_path);
  if (const std::size_t separator = program_path.find_last_of("\\/");
      separator != std::string_view::npos) {
    // "C:\apps\Tool.exe" becomes "\Tool.exe"; a path without any separator is kept as it is, with
    // no "\" added.
    program = "\\" + std::string(program_path.substr(separator + 1));
  }
  return {InetAddrHostOrder(address_text), port, std::move(program)};
}

bool Matches(const CustomRule& rule, const ConnectionKey& connection) {
  const auto port_matches = [&](const std::string& item) {
    return PortItemMatches(item, connection.port);
  };
  const auto program_matches = [&](const std::string& item) {
    return ProgramItemMatches(item, connection.program);
  };
  // A rule with no port or no program items never matches.
  return AddressMatches(rule.addresses, connection.address) &&
         std::any_of(rule.ports.begin(), rule.ports.end(), port_matches) &&
         std::any_of(rule.programs.begin(), rule.programs.end(), program_matches);
}

// When several rules match, the first in the map's iteration order wins.
std::optional<CustomRuleMatch> FindCustomRule(const CustomRuleTable::Map& rules,
                                              const ConnectionKey& connection) {
  for (const auto& [id, rule] : rules) {
    if (Matches(rule, connection)) return CustomRuleMatch{id, &rule};
  }
  return std::nullopt;
}

}  // namespace control
