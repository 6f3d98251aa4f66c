// The stand-in service's accounts file (JSON) and the query strings it answers. Input: the
// accounts document; the same text is also taken as a query string.
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "outside/service/accounts.h"
#include "outside/service/query_string.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const outside::Accounts accounts = outside::ParseAccounts(text, "accounts.json");
    for (const outside::Group& group : accounts.groups) {
      fuzz::Check(accounts.FindGroup(group.name) != nullptr, "every group is found by its name");
      for (const outside::User& user : group.users) fuzz::Check(group.FindUser(user.name) == &user, "users are found");
    }
    accounts.catalog.ForUrl("http://a.test/p");
    accounts.catalog.ForRuleKey("SR5=alt/games");
    accounts.catalog.CategoryNames(-1);
  } catch (const outside::AccountsError&) {
    // a refused file is the expected outcome for most inputs
  }

  const outside::QueryString query(text, [](std::string_view key) { return key == "URL"; });
  for (const auto& piece : query.pieces()) query.Find(piece.key);
  query.Rest({"GN", "UN", "URL"});
  return 0;
}
