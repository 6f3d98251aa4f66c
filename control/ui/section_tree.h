#pragma once
// The sections of the preferences window's tree and the words of the `goto` page command. Item
// texts are string resources; the four spare sections (strings 123/125 at the root, 127/129 under
// "Administration") appear only when their string exists, is not empty and is not "BLANK" (any
// case).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace control {

// String ids of the sections.
inline constexpr std::uint32_t kAboutSection = 2;
inline constexpr std::uint32_t kOptionsSection = 3;
inline constexpr std::uint32_t kUserSection = 4;
inline constexpr std::uint32_t kSiteReviewSection = 5;
inline constexpr std::uint32_t kMyAccountSection = 6;
inline constexpr std::uint32_t kMaintenanceSection = 7;
inline constexpr std::uint32_t kProfilesSection = 8;
inline constexpr std::uint32_t kAdministrationSection = 9;
inline constexpr std::uint32_t kUpgradeSection = 17;
// Spare sections: the odd id is the item text, the next even id its page URL.
inline constexpr std::uint32_t kSpareRootSection1 = 123;
inline constexpr std::uint32_t kSpareRootSection2 = 125;
inline constexpr std::uint32_t kSpareAdminSection1 = 127;
inline constexpr std::uint32_t kSpareAdminSection2 = 129;

struct SectionItem {
  std::uint32_t string_id = 0;
  std::string text;
  bool under_administration = false;
};

// The string of `id`, or nullopt when the resource library has none.
using StringLookup = std::function<std::optional<std::string>(std::uint32_t id)>;

// The items to insert, in insertion order (root items, then the children of "Administration").
std::vector<SectionItem> BuildSections(const StringLookup& strings);

// The section string that the `goto` command's word names (ignoring case); About for any other.
std::uint32_t GotoSection(std::string_view word);

}  // namespace control
