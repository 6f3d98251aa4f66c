#pragma once
// Who the filter judges. A user is filtered when the uid is at least UID_MIN of /etc/login.defs
// (default 1000), is not root, not nobody (65534) and not the service's own user, and the user is
// a member of neither the group "sudo" (Debian's administrators) nor "quorin7-exempt" (edited by
// quorin7-setup exempt|filter). A uid from UID_MIN up without an account is filtered: nothing
// says it may pass. The one place that decides it, for the service (and whatever else must know).
#include <sys/types.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace service {

inline constexpr std::string_view kAdministratorsGroup = "sudo";
inline constexpr std::string_view kExemptGroup = "quorin7-exempt";
inline constexpr uid_t kNobody = 65534;
inline constexpr uid_t kDefaultUidMin = 1000;

// What the decision needs to know of one uid.
struct Account {
  uid_t uid = 0;
  bool exists = false;              // an account (passwd entry) names the uid
  std::vector<std::string> groups;  // every group the user is in, its primary group included
};

struct FilterPolicy {
  uid_t uid_min = kDefaultUidMin;
  uid_t service_uid = 0;  // the service's own user
};

bool IsFilteredUser(const Account& account, const FilterPolicy& policy);

// UID_MIN of a login.defs text (decimal, or octal or hexadecimal as the shadow tools read it);
// kDefaultUidMin when it is missing or unreadable.
uid_t UidMinOfLoginDefs(std::string_view login_defs);
// The account of `uid` as passwd and group texts (the files' format) describe it.
Account AccountOfDatabases(uid_t uid, std::string_view passwd, std::string_view group);

// The uids the kernel's rules leave alone (guard_rules.h): root, nobody, the service's user and
// every account of `accounts` from UID_MIN up that is not filtered. Every other uid from UID_MIN
// up is filtered, with an account or without.
std::set<uid_t> UnfilteredUids(const std::vector<Account>& accounts, const FilterPolicy& policy);
// Every account a passwd text lists, with its groups from the group text.
std::vector<Account> AccountsOfDatabases(std::string_view passwd, std::string_view group);

// The same from the running system: the name service for accounts and groups, /etc/login.defs.
Account AccountOfSystem(uid_t uid);
std::vector<Account> AccountsOfSystem();
uid_t SystemUidMin();

}  // namespace service
