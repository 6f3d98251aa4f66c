/*
 * Builds the "/v700.php" answer from a raw query. URL and rule-key pieces run to the end of the
 * query. It looks up the active group and the named user, then appends a status line, data-file
 * lines for each checksum sent, and category lines for the site asked about.
 */
#include "outside/service/query_handler.h"

#include <algorithm>
#include <cctype>

#include "outside/service/data_files.h"
#include "outside/service/query_string.h"

namespace outside {
namespace {

// "CR7", "SR-2": the key of a rule query piece.
bool IsRuleKeyName(std::string_view key) {
  if (key.size() < 3 || (key[0] != 'C' && key[0] != 'S') || key[1] != 'R') return false;
  // The dash after the kind letters is optional, so "CR7" and "CR-7" both give id "7", while "CR-"
  // and "CRX" are refused.
  std::string_view id = key.substr(key[2] == '-' ? 3 : 2);
  return !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool RunsToEnd(std::string_view key) { return key == "URL" || IsRuleKeyName(key); }

void AddDataLine(std::string& answer, const char* key, std::string_view client_checksum,
                 const std::string& plain_text) {
  DataFile current = EncodeDataFile(plain_text);
  if (ChecksumDiffers(client_checksum, current)) answer += key + current.hex + "\n";
}

void AddSiteLines(std::string& answer, const SiteAnswer& site) {
  answer += "MASK=" + std::to_string(site.mask) + "\nCACHE=" + std::to_string(site.cache) + "\n";
}

}  // namespace

std::string AnswerServiceQuery(const ServiceState& state, std::string_view raw_query) {
  QueryString query(raw_query, RunsToEnd);
  const Group* group = state.ActiveGroup(query.Find("GN").value_or(""));
  if (!group) return "RESPONSE=99\n";

  auto user_checksum = query.Find("USERCKSUM");
  const User* user = group->FindUser(query.Find("UN").value_or(""));
  // A user checksum with no matching user ends the answer here; without USERCKSUM an unknown UN is
  // simply ignored.
  if (user_checksum && !user) return "RESPONSE=101\n";

  std::string answer = "RESPONSE=1\n";
  if (auto checksum = query.Find("GROUPCKSUM"))
    AddDataLine(answer, "GROUPDATA=", *checksum, GroupFileText(*group));
  if (user_checksum) AddDataLine(answer, "USERDATA=", *user_checksum, UserFileText(*user));
  if (auto url = query.Find("URL")) AddSiteLines(answer, state.catalog().ForUrl(*url));
  for (const auto& piece : query.pieces()) {
    if (IsRuleKeyName(piece.key)) AddSiteLines(answer, state.catalog().ForRuleKey(piece.text));
  }
  return answer;
}

}  // namespace outside
