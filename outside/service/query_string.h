#pragma once
// Query strings as the client builds them: KEY=value pieces joined by "&", values inserted with no
// escaping at all. A trailing piece (the web address after "URL=", or a rule key) may itself hold
// "&", "=" and "?", so once a key that runs to the end is met, its value is the whole rest of the
// query. Pieces without "=" keep their text as the key and an empty value.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace outside {

struct QueryPiece {
  std::string key;
  std::string value;
  std::string text;  // the piece as it came, "key=value"
};

class QueryString {
 public:
  using RunsToEnd = std::function<bool(std::string_view key)>;

  // Splits `raw` (the part after "?"). Empty pieces (as in "?&UN=u") are dropped.
  explicit QueryString(std::string_view raw, const RunsToEnd& runs_to_end = nullptr);

  // The value of the first piece with this key, case-sensitive.
  std::optional<std::string> Find(std::string_view key) const;
  const std::vector<QueryPiece>& pieces() const { return pieces_; }

  // Every piece whose key is not in `known`, joined by "&" (the query fragment a user file's
  // PASS= puts into the client's queries).
  std::string Rest(std::initializer_list<std::string_view> known) const;

 private:
  std::vector<QueryPiece> pieces_;
};

}  // namespace outside
