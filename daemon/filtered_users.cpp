/*
 * Decides which uids the filter judges, and gathers the account facts the decision needs, either
 * from passwd and group texts or from the running system's name service. An Account holds a uid,
 * whether it exists, and its group names. IsFilteredUser judges one account, UnfilteredUids
 * collects the uids to leave alone, and UidMinOfLoginDefs with SystemUidMin gives the threshold
 * the policy carries.
 */
#include "daemon/filtered_users.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace service {
namespace {

// The fields of a line of a colon-separated database.
std::vector<std::string_view> Fields(std::string_view line) {
  // Splits at every colon and keeps empty fields, so "a::b" gives three fields and a line without
  // a colon gives one.
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t colon = line.find(':', start);
    fields.push_back(line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) return fields;
    start = colon + 1;
  }
}

template <class Body>
void ForEachLine(std::string_view text, Body body) {
  // A last line without a newline is still passed on; a trailing newline adds no empty line, but
  // blank lines inside the text are passed as empty views.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    body(text.substr(start, end - start));
    start = end + 1;
  }
}

// A whole decimal id; nothing for anything else.
std::optional<unsigned long> Id(std::string_view text) {
  // Only digits pass, so signs, spaces and prefixes are refused before strtoul runs; errno catches
  // a value too large for unsigned long.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  errno = 0;
  const unsigned long value = std::strtoul(std::string(text).c_str(), nullptr, 10);
  if (errno != 0) return std::nullopt;
  return value;
}

bool InGroup(const Account& account, std::string_view group) {
  return std::find(account.groups.begin(), account.groups.end(), group) != account.groups.end();
}

}  // namespace

bool IsFilteredUser(const Account& account, const FilterPolicy& policy) {
  // Root, nobody and the service's user are never filtered, whatever their groups, and neither is
  // any uid below the minimum.
  if (account.uid == 0 || account.uid == kNobody || account.uid == policy.service_uid) return false;
  if (account.uid < policy.uid_min) return false;
  return !InGroup(account, kAdministratorsGroup) && !InGroup(account, kExemptGroup);
}

uid_t UidMinOfLoginDefs(std::string_view login_defs) {
  uid_t uid_min = kDefaultUidMin;
  ForEachLine(login_defs, [&](std::string_view line) {
    std::istringstream words{std::string(line)};
    std::string name, value;
    if (!(words >> name >> value) || name != "UID_MIN") return;
    char* end = nullptr;
    errno = 0;
    const unsigned long parsed = std::strtoul(value.c_str(), &end, 0);
    // Base 0 reads "0x3E8" as hexadecimal 1000 and a leading 0 as octal. The whole word must be
    // consumed, and a later valid UID_MIN line overrides an earlier one.
    if (errno == 0 && end != value.c_str() && *end == '\0' && parsed <= 0xFFFFFFFEul) uid_min = static_cast<uid_t>(parsed);
  });
  return uid_min;
}

Account AccountOfDatabases(uid_t uid, std::string_view passwd, std::string_view group) {
  Account account;
  account.uid = uid;
  std::string name;
  std::optional<unsigned long> primary;
  ForEachLine(passwd, [&](std::string_view line) {
    const auto fields = Fields(line);
    // Only the first passwd line naming the uid counts, and lines with fewer than four fields are
    // skipped.
    if (account.exists || fields.size() < 4 || Id(fields[2]) != uid) return;
    account.exists = true;
    name = fields[0];
    primary = Id(fields[3]);
  });
  if (!account.exists) return account;
  ForEachLine(group, [&](std::string_view line) {
    const auto fields = Fields(line);
    if (fields.size() < 4) return;
    // A group counts when its gid is the primary group, or when the name appears in its
    // comma-separated member list, the fourth field.
    bool member = primary && Id(fields[2]) == primary;
    // The <= lets an empty member list be compared once; the non-empty name check keeps an empty
    // entry from matching.
    for (std::size_t start = 0; !member && start <= fields[3].size();) {
      std::size_t comma = fields[3].find(',', start);
      if (comma == std::string_view::npos) comma = fields[3].size();
      member = !name.empty() && fields[3].substr(start, comma - start) == name;
      start = comma + 1;
    }
    if (member) account.groups.emplace_back(fields[0]);
  });
  return account;
}

std::set<uid_t> UnfilteredUids(const std::vector<Account>& accounts, const FilterPolicy& policy) {
  // The three fixed uids are in the set even without accounts; a service_uid of 0 adds nothing
  // new.
  std::set<uid_t> uids = {0, kNobody, policy.service_uid};
  for (const Account& account : accounts)
    if (account.uid >= policy.uid_min && !IsFilteredUser(account, policy)) uids.insert(account.uid);
  return uids;
}

std::vector<Account> AccountsOfDatabases(std::string_view passwd, std::string_view group) {
  std::set<uid_t> uids;
  ForEachLine(passwd, [&](std::string_view line) {
    const auto fields = Fields(line);
    if (const auto uid = fields.size() >= 4 ? Id(fields[2]) : std::nullopt; uid && *uid <= 0xFFFFFFFEul)
      uids.insert(static_cast<uid_t>(*uid));
  });
  std::vector<Account> accounts;
  for (uid_t uid : uids) accounts.push_back(AccountOfDatabases(uid, passwd, group));
  return accounts;
}

Account AccountOfSystem(uid_t uid) {
  Account account;
  account.uid = uid;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return account;
  account.exists = true;
  const std::string name = entry.pw_name;
  const gid_t primary = entry.pw_gid;
  int count = 64;
  std::vector<gid_t> ids(static_cast<std::size_t>(count));
  // When 64 slots are too few, getgrouplist fails and sets count to the number needed. The second
  // try uses that size, and a second failure gives no groups.
  if (getgrouplist(name.c_str(), primary, ids.data(), &count) < 0) {
    ids.resize(static_cast<std::size_t>(count));
    if (getgrouplist(name.c_str(), primary, ids.data(), &count) < 0) count = 0;
  }
  ids.resize(static_cast<std::size_t>(count));
  for (gid_t id : ids) {
    group group_entry{};
    group* group_found = nullptr;
    // Gids without a group entry are skipped. The buffer can be reused because the passwd name was
    // already copied out.
    if (getgrgid_r(id, &group_entry, buffer.data(), buffer.size(), &group_found) == 0 && group_found)
      account.groups.emplace_back(group_entry.gr_name);
  }
  return account;
}

std::vector<Account> AccountsOfSystem() {
  // The uids first: looking up an account's groups must not disturb the walk through them.
  std::set<uid_t> uids;
  setpwent();
  while (const passwd* entry = getpwent()) uids.insert(entry->pw_uid);
  endpwent();
  std::vector<Account> accounts;
  for (uid_t uid : uids) accounts.push_back(AccountOfSystem(uid));
  return accounts;
}

uid_t SystemUidMin() {
  // A missing file reads as empty text, which gives kDefaultUidMin.
  std::ifstream file("/etc/login.defs");
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return UidMinOfLoginDefs(text);
}

}  // namespace service
