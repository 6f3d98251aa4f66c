#pragma once
// The stand-in service's accounts file: a JSON document with the site categories and the groups
// (accounts) with their users. Loaded once at start-up and immutable afterwards.
//
//   {
//     "categories": [{"bit": 3, "name": "News"}, ...],        bits 0-31, names unique
//     "default_mask": 0, "default_cache": 1,                   answer for sites not listed
//     "sites": [{"prefix": "http://www.example-news.test/", "categories": ["News"], "cache": 1}],
//     "rule_keys": [{"key": "SR5=alt.games", "categories": ["Games"], "cache": 2}],
//     "groups": [{
//       "name": "demofamily", "GPW": "admin password", "suffix": "", "secret": "challenge key",
//       "OVERRIDE": 12,
//       "users": [{"name": "kim", "UPW": "pw", "MASK": 13, "PASS": "SID=k1",
//                  "CRULE": ["7:3:10.0.0.0/8:6667:*:Chat"], "SRULE": ["5:/:GROUP (\\S+\\s):News"]}]
//     }]
//   }
//
// Every group and user field except the names, GPW and "users" may be left out; a data file then
// simply has no line for it (so the client applies its own defaults: -1 for MASK and OVERRIDE).
// Masks are integers from -2147483648 to 4294967295, kept as 32-bit sets. Values that go into the
// data files or into the client's unescaped queries may not hold line breaks; names may not hold
// the characters that separate query pieces, user lists or file paths. Unknown fields are errors,
// so that a misspelt key is reported rather than silently ignored.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "outside/service/site_catalog.h"

namespace outside {

struct User {
  std::string name;
  std::optional<std::string> upw;
  std::optional<std::int32_t> mask;
  std::optional<std::string> pass;
  std::vector<std::string> crules;
  std::vector<std::string> srules;
};

struct Group {
  std::string name;
  std::string gpw;
  std::string suffix;
  std::string secret;  // key of the challenge codes; empty = no challenge codes for this group
  std::optional<std::int32_t> override_mask;
  std::vector<User> users;

  const User* FindUser(std::string_view user_name) const;
};

struct Accounts {
  SiteCatalog catalog;
  std::vector<Group> groups;

  const Group* FindGroup(std::string_view group_name) const;
};

// A file that cannot be read or used. what() names the file and, for a bad field, its place
// ("groups[0].users[1].MASK") and what is wrong with it.
class AccountsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Accounts LoadAccounts(const std::filesystem::path& file);
// `file_name` is only used in error messages.
Accounts ParseAccounts(std::string_view json_text, const std::string& file_name);

}  // namespace outside
