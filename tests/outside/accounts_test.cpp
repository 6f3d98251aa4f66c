// The stand-in service's model on its own: the accounts file's validation, the site catalog, the
// query-string splitting and the challenge codes.
#include "outside/service/accounts.h"

#include <gtest/gtest.h>

#include <string>

#include "outside/service/challenge_code.h"
#include "outside/service/query_string.h"

namespace {

using outside::AccountsError;
using outside::ParseAccounts;

// A valid document with one placeholder, replaced by each case's text.
std::string Document(const std::string& group_fields, const std::string& top_fields = "") {
  // Builds a valid accounts document with categories at bits 0 ("Adult") and 31 ("Top") and one
  // group "fam" holding user "kim". top_fields goes between the categories and "groups", so it
  // must end with its own comma; group_fields goes after the users array, so it must start with
  // one.
  return R"({"categories": [{"bit": 0, "name": "Adult"}, {"bit": 31, "name": "Top"}],)" + top_fields +
         R"( "groups": [{"name": "fam", "GPW": "pw", "users": [{"name": "kim"}])" + group_fields + "}]}";
}

// Each case must be rejected with AccountsError. The expected text is matched as a substring of
// what(), so a case may give only the path and reason, or only the start of a message, as the last
// rule_keys cases do.
TEST(AccountsFile, ReportsTheFileAndTheFaultyField) {
  const struct {
    std::string json;
    std::string message;  // the whole what() text must contain this
  } cases[] = {
      {"{\"groups\": [", "acc.json: not valid JSON"},
      {"[]", "acc.json: must be an object"},
      {"{}", "acc.json: missing field \"groups\""},
      {R"({"groups": [{"name": "fam", "users": []}]})", "acc.json: groups[0]: missing field \"GPW\""},
      {R"({"groups": [{"GPW": "pw", "users": []}]})", "groups[0]: missing field \"name\""},
      {R"({"groups": [{"name": "fam", "GPW": "pw"}]})", "groups[0]: missing field \"users\""},
      {R"({"groups": [{"name": "fam", "GPW": "", "users": []}]})", "groups[0].GPW: must not be empty"},
      {R"({"groups": [{"name": "fam", "GPW": "pw", "users": [{"UPW": "x"}]}]})",
       "groups[0].users[0]: missing field \"name\""},
      {R"({"groups": [{"name": "fam", "GPW": "pw", "users": [{"name": "kim", "MASK": "3"}]}]})",
       "groups[0].users[0].MASK: must be an integer"},
      {R"({"groups": [{"name": "fam", "GPW": "pw", "users": [{"name": "kim", "MASK": 4294967296}]}]})",
       "groups[0].users[0].MASK: must be between -2147483648 and 4294967295"},
      {R"({"groups": [{"name": "fam", "GPW": "pw", "users": [{"name": "kim", "MASKS": 3}]}]})",
       "groups[0].users[0]: unknown field \"MASKS\""},
      {R"({"groups": [{"name": "fam", "GPW": "pw", "users": [{"name": "a,b"}]}]})",
       "groups[0].users[0].name: must not contain ','"},
      {R"({"groups": [{"name": "f&m", "GPW": "pw", "users": []}]})", "groups[0].name: must not contain '&'"},
      {R"({"groups": [{"name": "fam", "GPW": "pw", "users": [{"name": "kim"}, {"name": "kim"}]}]})",
       "groups[0].users[1]: duplicate user name \"kim\""},
      {R"({"groups": [{"name": "fam", "GPW": "pw", "users": []}, {"name": "fam", "GPW": "x", "users": []}]})",
       "groups[1]: duplicate group name \"fam\""},
      {R"({"groups": [{"name": "fam", "GPW": "pw", "users": [{"name": "kim", "UPW": "a\nb"}]}]})",
       "groups[0].users[0].UPW: must not contain line breaks"},
      {R"({"groups": [{"name": "fam", "GPW": "pw", "users": [{"name": "kim", "CRULE": ["1:0:*:*:x"]}]}]})",
       "groups[0].users[0].CRULE[0]: must have the form id:action:addresses:ports:programs:display text"},
      {R"({"groups": [{"name": "fam", "GPW": "pw", "users": [{"name": "kim", "SRULE": ["5:/:x[a]"]}]}]})",
       "groups[0].users[0].SRULE[0]: must have the form id:joiner:expression:display text"},
      {R"({"groups": [{"name": "fam", "GPW": "pw", "users": [{"name": "kim", "CRULE": "1:0:a:*:*:"}]}]})",
       "groups[0].users[0].CRULE: must be an array"},
      {R"({"groups": [{"name": "fam-x", "suffix": "-y", "GPW": "pw", "users": []}]})",
       "groups[0].suffix: must occur in the group name"},
      {R"({"categories": [{"bit": 32, "name": "X"}], "groups": []})",
       "categories[0].bit: must be between 0 and 31"},
      {R"({"categories": [{"bit": 1, "name": "X"}, {"bit": 1, "name": "Y"}], "groups": []})",
       "categories[1]: duplicate bit 1"},
      {R"({"sites": [{"prefix": "http://a/", "categories": ["Nope"]}], "groups": []})",
       "sites[0].categories[0]: unknown category \"Nope\""},
      {R"({"sites": [{"prefix": "http://a/", "categories": [], "cache": 3}], "groups": []})",
       "sites[0].cache: must be between 1 and 2"},
      {R"({"sites": [{"prefix": "http://a/", "categories": []}, {"prefix": "http://a/", "categories": []}],
           "groups": []})",
       "sites[1]: duplicate prefix \"http://a/\""},
      {R"({"rule_keys": [{"key": "XR5=a", "categories": []}], "groups": []})",
       "rule_keys[0].key: must have the form CR<id>=<value> or SR<id>=<value>"},
      {R"({"default_cache": 0, "groups": []})", "default_cache: must be between 1 and 2"},
      {R"({"default_mask": 1E400, "groups": []})", "acc.json: not valid JSON"},  // beyond a double
      {R"({"rule_keys": [{"key": "CR=a", "categories": []}], "groups": []})", "rule_keys[0].key: must have"},
      {R"({"rule_keys": [{"key": "SR-=a", "categories": []}], "groups": []})", "rule_keys[0].key: must have"},
      {R"({"rule_keys": [{"key": "CR12", "categories": []}], "groups": []})", "rule_keys[0].key: must have"},
      {R"({"rule_keys": [{"key": "CR1x=a", "categories": []}], "groups": []})", "rule_keys[0].key: must have"},
      {R"({"rule_keys": [{"key": "cR1=a", "categories": []}], "groups": []})", "rule_keys[0].key: must have"},
      {R"({"rule_keys": [{"key": "CR1-2=a", "categories": []}], "groups": []})", "rule_keys[0].key: must have"},
  };
  // ParseAccounts returning normally counts as a failure; an exception of any other type escapes
  // the loop and fails the whole test.
  for (const auto& c : cases) {
    try {
      // The second argument is the name that starts every message, as in "acc.json: not valid
      // JSON".
      ParseAccounts(c.json, "acc.json");
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const AccountsError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << "message: " << e.what() << "\nexpected: " << c.message;
    }
  }
}

// OVERRIDE 4294967295 lies in the accepted range of -2147483648 to 4294967295. Values above
// 2147483647 keep their 32 bits and read back as negative ints, so this one becomes -1.
TEST(AccountsFile, ReadsMasksSignedOrUnsignedAndLeavesAbsentFieldsUnset) {
  auto accounts = ParseAccounts(Document(R"(, "OVERRIDE": 4294967295)"), "acc.json");
  const auto& group = accounts.groups.at(0);
  EXPECT_EQ(group.override_mask, -1);
  const auto* kim = group.FindUser("kim");
  ASSERT_NE(kim, nullptr);
  // UPW, MASK and PASS are not in the document, so their optionals stay unset instead of taking a
  // default.
  EXPECT_FALSE(kim->upw.has_value());
  EXPECT_FALSE(kim->mask.has_value());
  EXPECT_FALSE(kim->pass.has_value());
  // Both lookups compare names exactly: "KIM" and "Fam" find nothing, although "kim" and "fam"
  // exist.
  EXPECT_EQ(group.FindUser("KIM"), nullptr);
  EXPECT_EQ(accounts.FindGroup("Fam"), nullptr);
}

// The demo file that the demonstration runs with must stay loadable.
TEST(AccountsFile, DemoFileLoads) {
  // Q7_SOURCE_DIR is joined to the path by string-literal concatenation, so the file is read from
  // the source tree.
  auto accounts = outside::LoadAccounts(Q7_SOURCE_DIR "/outside/service/demo-accounts.json");
  const auto* group = accounts.FindGroup("demofamily");
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->users.size(), 2u);
  // The two demo users must differ in mask, and the group must carry a secret.
  EXPECT_NE(group->users[0].mask, group->users[1].mask);
  EXPECT_FALSE(group->secret.empty());
}

// A site with no "cache" gets 1, while URLs that match no prefix get default_mask and
// default_cache. 2147483648 sets only bit 31, so it reads back as -2147483648.
TEST(SiteCatalog, LongestPrefixRuleKeysAndDefaults) {
  auto accounts = ParseAccounts(Document("", R"(
      "default_mask": 2147483648, "default_cache": 2,
      "sites": [{"prefix": "http://a.test/", "categories": ["Adult"]},
                {"prefix": "http://a.test/top/", "categories": ["Adult", "Top"], "cache": 2},
                {"prefix": "http://a.test/top", "categories": []}],
      "rule_keys": [{"key": "SR5=x/y", "categories": ["Top"], "cache": 1}],)"),
                                "acc.json");
  const auto& catalog = accounts.catalog;
  const struct {
    std::string url;
    int mask;
    int cache;
  } cases[] = {
      {"http://a.test/", 1, 1},
      {"http://a.test/top/page?q=1", -2147483647, 2},  // the longer of two matching prefixes
      {"http://a.test/topics", 0, 1},
      {"http://A.test/", -2147483648, 2},  // prefixes compare exactly; unknown sites get the default
      {"a.test/", -2147483648, 2},
  };
  for (const auto& c : cases) {
    auto answer = catalog.ForUrl(c.url);
    EXPECT_EQ(answer.mask, c.mask) << c.url;
    EXPECT_EQ(answer.cache, c.cache) << c.url;
  }
  // "SR5=x/y" gets Top, bit 31, as -2147483648, and its own cache 1. "CR5=x/y" is not listed, so
  // it falls back to default_cache 2.
  EXPECT_EQ(catalog.ForRuleKey("SR5=x/y").mask, -2147483648);
  EXPECT_EQ(catalog.ForRuleKey("SR5=x/y").cache, 1);
  EXPECT_EQ(catalog.ForRuleKey("CR5=x/y").cache, 2);  // kind is part of the key
}

// A key's id may carry a minus sign, and its value may be empty or 30000 characters long, unlike
// the rejected forms "SR-=a" and "CR1-2=a".
TEST(SiteCatalog, RuleKeysOfAnyLength) {
  const std::string long_value(30000, 'a');
  auto accounts = ParseAccounts(Document("", R"("rule_keys": [{"key": "CR-7=", "categories": []},
      {"key": "SR42=)" + long_value + R"(", "categories": ["Top"]}],)"),
                                "acc.json");
  // No categories gives mask 0; Top alone gives bit 31, which is -2147483648.
  EXPECT_EQ(accounts.catalog.ForRuleKey("CR-7=").mask, 0);
  EXPECT_EQ(accounts.catalog.ForRuleKey("SR42=" + long_value).mask, -2147483648);
}

// -2147483647 sets bits 0 and 31, named Adult and Top. 6 sets bits 1 and 2, which have no entry
// and get the generated names "Category 1" and "Category 2". Mask 0 gives no names.
TEST(SiteCatalog, CategoryNamesLowestBitFirst) {
  auto accounts = ParseAccounts(Document(""), "acc.json");
  EXPECT_EQ(accounts.catalog.CategoryNames(-2147483647), (std::vector<std::string>{"Adult", "Top"}));
  EXPECT_EQ(accounts.catalog.CategoryNames(6), (std::vector<std::string>{"Category 1", "Category 2"}));
  EXPECT_TRUE(accounts.catalog.CategoryNames(0).empty());
}

TEST(QueryString, TrailingPieceKeepsItsAmpersandsAndQuestionMarks) {
  // The predicate marks URL as the trailing key: from "URL=" on, the rest of the string is one
  // value, with its '?', '=' and '&' kept.
  outside::QueryString query("&UN=u&SID=1&x&URL=http://h/p?a=1&b=c=d&e",
                             [](std::string_view key) { return key == "URL"; });
  EXPECT_EQ(query.Find("GN"), std::nullopt);
  EXPECT_EQ(query.Find("UN"), "u");
  EXPECT_EQ(query.Find("URL"), "http://h/p?a=1&b=c=d&e");
  // Rest joins the pieces whose keys are not named, in their order, with '&'. A piece with no '=',
  // such as "x", is found with an empty value.
  EXPECT_EQ(query.Rest({"UN", "URL"}), "SID=1&x");
  EXPECT_EQ(query.Find("x"), "");
}

// ChallengeCode yields eight decimal digits that depend on both the secret and the challenge; a
// different secret gives a different code for "A-1".
TEST(ChallengeCode, EightDigitsOfTheHmac) {
  // Expected values computed independently with another HMAC-SHA256 implementation.
  EXPECT_EQ(outside::ChallengeCode("demo-support-secret", "12345678"), "83624348");
  EXPECT_EQ(outside::ChallengeCode("k", "A-1"), "48711738");
  EXPECT_NE(outside::ChallengeCode("k2", "A-1"), "48711738");

  const struct {
    std::string challenge;
    bool valid;
  } cases[] = {{"12345678", true},
               {"Ab-9", true},
               {"", false},
               {std::string(64, '1'), true},
               {std::string(65, '1'), false},
               {"12&34", false},
               {"12 34", false}};
  // By these cases, a challenge of 1 to 64 letters, digits or '-' is valid. It is invalid when
  // empty, longer than 64, or containing '&' or a space.
  for (const auto& c : cases) EXPECT_EQ(outside::IsValidChallenge(c.challenge), c.valid) << c.challenge;
}

}  // namespace
