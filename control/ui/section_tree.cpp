/*
 * Turns the fixed section table into the items the preferences tree inserts, and maps goto words
 * to section string ids, both by plain table scans. The table's order is the insertion order, with
 * Administration ahead of its children so that its tree handle exists when they are added.
 */
#include "control/ui/section_tree.h"

#include <strings.h>

namespace control {
namespace {

struct SectionRow {
  std::uint32_t string_id;
  bool under_administration;
  bool spare;  // shown only when its string exists and is not "BLANK"
};

constexpr SectionRow kSections[] = {
    {kAboutSection, false, false},
    {kUserSection, false, false},
    {kSiteReviewSection, false, false},
    {kSpareRootSection1, false, true},
    {kSpareRootSection2, false, true},
    {kAdministrationSection, false, false},
    {kMyAccountSection, true, false},
    {kProfilesSection, true, false},
    {kOptionsSection, true, false},
    {kMaintenanceSection, true, false},
    {kUpgradeSection, true, false},
    {kSpareAdminSection1, true, true},
    {kSpareAdminSection2, true, true},
};

struct GotoWord {
  const char* word;
  std::uint32_t section;
};

constexpr GotoWord kGotoWords[] = {
    {"about", kAboutSection},           {"user", kUserSection},
    {"sitereview", kSiteReviewSection}, {"administration", kAdministrationSection},
    {"myaccount", kMyAccountSection},   {"profiles", kProfilesSection},
    {"options", kOptionsSection},       {"maintenance", kMaintenanceSection},
    {"upgrade", kUpgradeSection},
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Testing the sizes first means strncasecmp compares the whole of both strings.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::vector<SectionItem> BuildSections(const StringLookup& strings) {
  std::vector<SectionItem> items;
  for (const SectionRow& row : kSections) {
    std::optional<std::string> text = strings(row.string_id);
    // Spare rows are skipped when the lookup has no string, an empty one or "blank" in any case.
    // Other rows are kept, with empty text when their string is missing.
    if (row.spare && (!text || text->empty() || EqualsIgnoringCase(*text, "BLANK"))) continue;
    items.push_back({row.string_id, text.value_or(""), row.under_administration});
  }
  return items;
}

std::uint32_t GotoSection(std::string_view word) {
  for (const GotoWord& entry : kGotoWords) {
    if (EqualsIgnoringCase(word, entry.word)) return entry.section;
  }
  // E.g. "Options" finds the options section, while "opt" or any spare section's name falls back
  // to About.
  return kAboutSection;
}

}  // namespace control
