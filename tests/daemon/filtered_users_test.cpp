// Who is filtered, decided from account databases given as text (the files' formats), so the
// rules are checked without the machine's own accounts.
#include "daemon/filtered_users.h"

#include <gtest/gtest.h>

namespace {

using service::AccountOfDatabases;
using service::IsFilteredUser;
using service::UidMinOfLoginDefs;

// Each row is name:password:uid:gid:..., so erin's uid 1005 has primary gid 999, the exempt group,
// and only that primary group can spare her; carol and carolyn differ only by a suffix, so a match
// on name prefixes would wrongly exempt carolyn.
constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
    "low:x:500:500::/home/low:/bin/sh\n"
    "quorin7:x:998:998::/nonexistent:/usr/sbin/nologin\n"
    "alice:x:1000:1000::/home/alice:/bin/bash\n"
    "carol:x:1002:1002::/home/carol:/bin/bash\n"
    "carolyn:x:1003:1003::/home/carolyn:/bin/bash\n"
    "dave:x:1004:1004::/home/dave:/bin/bash\n"
    "erin:x:1005:999::/home/erin:/bin/bash\n"
    "frank:x:2000:2000::/home/frank:/bin/bash\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
// The fourth field lists members, comma separated: dave is first and frank last in quorin7-exempt,
// and carol is alone in sudo.
constexpr const char* kGroup =
    "root:x:0:\n"
    "sudo:x:27:carol\n"
    "users:x:100:alice,carolyn\n"
    "quorin7:x:998:\n"
    "quorin7-exempt:x:999:dave,frank\n"
    "alice:x:1000:\n"
    "carolyn:x:1003:\n";

TEST(FilteredUsers, FollowTheAccountsAndGroups) {
  // Going by the cases, 1000 plays UID_MIN and 998 is the uid the cases call the service's own
  // user.
  const service::FilterPolicy policy{1000, 998};
  const struct {
    uid_t uid;
    bool filtered;
    const char* why;
  } cases[] = {
      {0, false, "root"},
      {1, false, "a system account below UID_MIN"},
      {500, false, "a user below UID_MIN"},
      {998, false, "the service's own user"},
      {1000, true, "an ordinary user"},
      {1002, false, "a member of sudo"},
      {1003, true, "carolyn is not carol, the member of sudo"},
      {1004, false, "a member of quorin7-exempt"},
      {1005, false, "quorin7-exempt as the primary group"},
      {4242, true, "a uid without an account"},
      {65534, false, "nobody"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsFilteredUser(AccountOfDatabases(c.uid, kPasswd, kGroup), policy), c.filtered) << c.why;

  EXPECT_FALSE(IsFilteredUser(AccountOfDatabases(2000, kPasswd, kGroup), {1000, 998}))
      << "exempt, the last member listed";
  // With UID_MIN at 1500, alice's uid 1000 falls below it and is not filtered.
  EXPECT_FALSE(IsFilteredUser(AccountOfDatabases(1000, kPasswd, kGroup), {1500, 998})) << "below a higher UID_MIN";
}

TEST(FilteredUsers, AccountGroupsIncludeThePrimaryAndTheListed) {
  const service::Account alice = AccountOfDatabases(1000, kPasswd, kGroup);
  EXPECT_TRUE(alice.exists);
  // Vector equality makes order part of the check; here both names come in kGroup's line order,
  // users before alice.
  EXPECT_EQ(alice.groups, (std::vector<std::string>{"users", "alice"}));
  const service::Account missing = AccountOfDatabases(4242, kPasswd, kGroup);
  EXPECT_FALSE(missing.exists);
  EXPECT_TRUE(missing.groups.empty());
}

TEST(FilteredUsers, UidMinOfLoginDefs) {
  const struct {
    const char* text;
    uid_t uid_min;
  } cases[] = {
      {"", 1000},
      {"MAIL_DIR /var/mail\nUID_MIN\t\t\t 2000\nUID_MAX 60000\n", 2000},
      {"#UID_MIN 5000\n", 1000},
      {"UID_MIN 0x800\n", 2048},
      {"UID_MIN 02000\n", 1024},
      {"UID_MIN many\n", 1000},
      {"UID_MIN 1500 trailing\n", 1500},
      {"SYS_UID_MIN 100\n", 1000},
  };
  // Going by the cases: an empty text gives 1000, a commented line and SYS_UID_MIN are not
  // UID_MIN, 0x800 is hex 2048, 02000 is octal 1024, a non-number falls back to 1000 and words
  // after the number are ignored.
  for (const auto& c : cases) EXPECT_EQ(UidMinOfLoginDefs(c.text), c.uid_min) << c.text;
}

}  // namespace
