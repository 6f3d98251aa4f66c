/*
 * Reads the service's accounts JSON into Accounts and rejects the whole file at the first problem,
 * with an AccountsError naming the file and the dotted path of the bad value. Field wraps one json
 * value together with its path. Member, OptionalMember and Element build child Fields with longer
 * paths, and the typed readers (Integer, Mask, Line, Name, RuleText) check and convert values.
 * ParseAccounts reads the catalog first, with categories before sites and rule keys because those
 * lists name categories, then the groups with their users, and checks that names are unique at
 * each level. LoadAccounts only reads the file's bytes and hands them to ParseAccounts.
 */
#include "outside/service/accounts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace outside {
namespace {

using nlohmann::json;

// Checks one JSON value at a known place of the file and reports problems with that place.
class Field {
 public:
  // Holds references to the json value and to the file name, so a Field must not outlive the
  // document or the string it was built from; only the path is owned.
  Field(const json& value, const std::string& file, std::string path)
      : value_(value), file_(file), path_(std::move(path)) {}

  // Example message: "acc.json: groups[0].users[1].MASK: must be an integer". The root has an
  // empty path and gets no path part.
  [[noreturn]] void Fail(const std::string& problem) const {
    throw AccountsError(file_ + ": " + (path_.empty() ? "" : path_ + ": ") + problem);
  }

  Field Member(const std::string& key) const {
    if (!value_.contains(key)) Fail("missing field \"" + key + "\"");
    return Field(value_.at(key), file_, Join(key));
  }
  std::optional<Field> OptionalMember(const std::string& key) const {
    if (!value_.contains(key)) return std::nullopt;
    return Field(value_.at(key), file_, Join(key));
  }
  // at() throws json's own out_of_range for an index past the end. Every caller here only passes
  // indexes below the array's size.
  Field Element(size_t index) const {
    return Field(value_.at(index), file_, path_ + "[" + std::to_string(index) + "]");
  }

  // Any key not in `allowed` is an error, so a misspelt key surfaces. It does not check that
  // required keys are present; Member does that.
  void RequireObject(std::initializer_list<std::string_view> allowed) const {
    if (!value_.is_object()) Fail("must be an object");
    for (const auto& item : value_.items()) {
      if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) {
        Fail("unknown field \"" + item.key() + "\"");
      }
    }
  }
  size_t ArraySize() const {
    if (!value_.is_array()) Fail("must be an array");
    return value_.size();
  }
  std::int64_t Integer(std::int64_t low, std::int64_t high) const {
    if (!value_.is_number_integer()) Fail("must be an integer");
    // Unsigned values above `high` are caught before get<int64_t>, which cannot represent values
    // over INT64_MAX. For example, 18446744073709551615 with high 4294967295 fails with the range
    // message instead of being read as a negative number.
    bool too_big = value_.is_number_unsigned() && value_.get<std::uint64_t>() > std::uint64_t(high);
    std::int64_t v = too_big ? 0 : value_.get<std::int64_t>();
    if (too_big || v < low || v > high)
      Fail("must be between " + std::to_string(low) + " and " + std::to_string(high));
    return v;
  }
  // A 32-bit category set, written signed (-1) or unsigned (4294967295).
  std::int32_t Mask() const {
    // The range covers both spellings. 4294967295 becomes uint32 0xFFFFFFFF and then int32 -1, the
    // same set as -1 written directly.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(
        Integer(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::uint32_t>::max())));
  }
  // Text that becomes one line of a data file or a piece of an unescaped query.
  std::string Line() const {
    if (!value_.is_string()) Fail("must be a string");
    std::string text = value_.get<std::string>();
    // Bytes are tested as unsigned, so UTF-8 bytes at 0x80 and above pass; only bytes below 0x20
    // and DEL fail.
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
      Fail("must not contain line breaks or other control characters");
    }
    return text;
  }
  std::string NonEmptyLine() const {
    std::string text = Line();
    if (text.empty()) Fail("must not be empty");
    return text;
  }
  // A group or user name: it is sent unescaped in queries, listed in USERS= with "," between names
  // and used as the client's data file name.
  std::string Name() const {
    std::string text = NonEmptyLine();
    // Each of these characters would split a query piece, the USERS= list or a file path. The
    // first one found is the one named in the message.
    if (auto bad = text.find_first_of(" &,/\\?#=%"); bad != std::string::npos) {
      Fail(std::string("must not contain '") + text[bad] + "'");
    }
    return text;
  }
  // A rule in the client's text form: at least `colons` ":" separated fields.
  std::string RuleText(int colons, const char* form) const {
    std::string text = Line();
    // Only the number of ':' is checked, not the contents of the fields; "7:3:a:b:c:Chat" has five
    // colons and passes as a CRULE.
    if (std::count(text.begin(), text.end(), ':') < colons) Fail(std::string("must have the form ") + form);
    return text;
  }

 private:
  // Top-level keys get no leading dot, which gives paths such as "groups" and then
  // "groups[0].users".
  std::string Join(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

  const json& value_;
  const std::string& file_;
  std::string path_;
};

// read_one receives each element's Field and returns its T. A failure inside it reports that
// element's path.
template <typename T, typename ReadOne>
std::vector<T> ReadArray(const Field& array, ReadOne read_one) {
  std::vector<T> items;
  size_t n = array.ArraySize();
  for (size_t i = 0; i < n; ++i) items.push_back(read_one(array.Element(i)));
  return items;
}

template <typename ReadOne>
std::vector<std::string> ReadTexts(const std::optional<Field>& array, ReadOne read_one) {
  // An absent optional list reads as empty. A list that is present but is not an array still
  // fails.
  if (!array) return {};
  return ReadArray<std::string>(*array, read_one);
}

// Reports the second of two items that share a name.
void RequireUnique(const Field& array, size_t count, const std::function<std::string(size_t)>& name_of,
                   const char* what) {
  std::set<std::string> seen;
  for (size_t i = 0; i < count; ++i) {
    // The set keeps the first occurrence, so the error points at the later item's index.
    if (!seen.insert(name_of(i)).second)
      array.Element(i).Fail("duplicate " + std::string(what) + " \"" + name_of(i) + "\"");
  }
}

// An absent cache means 1; a cache that is present must be 1 or 2.
int Cache(const std::optional<Field>& field) { return field ? static_cast<int>(field->Integer(1, 2)) : 1; }

std::map<int, std::string> ReadCategories(const std::optional<Field>& array) {
  std::map<int, std::string> names;
  if (!array) return names;
  std::set<std::string> seen;
  size_t n = array->ArraySize();
  for (size_t i = 0; i < n; ++i) {
    Field item = array->Element(i);
    item.RequireObject({"bit", "name"});
    int bit = static_cast<int>(item.Member("bit").Integer(0, 31));
    std::string name = item.Member("name").NonEmptyLine();
    // Both the bit and the name must be unique. These checks run before the insert, so they report
    // the later item.
    if (names.count(bit)) item.Fail("duplicate bit " + std::to_string(bit));
    if (!seen.insert(name).second) item.Fail("duplicate category name \"" + name + "\"");
    names[bit] = name;
  }
  return names;
}

// The "categories" list of a site or rule key: category names turned into their bits.
std::int32_t MaskOfNames(const Field& array, const std::map<int, std::string>& names) {
  // The mask is built unsigned so that 1u << 31 stays in range; the cast at the end gives the
  // signed set. Example: ["News"] with News at bit 3 gives 8.
  std::uint32_t mask = 0;
  size_t n = array.ArraySize();
  for (size_t i = 0; i < n; ++i) {
    std::string name = array.Element(i).NonEmptyLine();
    auto it =
        std::find_if(names.begin(), names.end(), [&](const auto& entry) { return entry.second == name; });
    // Fail never returns, so it->first below is only reached for a name that was found. Names must
    // match exactly.
    if (it == names.end()) array.Element(i).Fail("unknown category \"" + name + "\"");
    mask |= 1u << it->first;
  }
  return static_cast<std::int32_t>(mask);
}

// CR<id>=<value> or SR<id>=<value>, <id> a number that may be negative. Checked by hand: the value
// is as long as the file makes it.
bool IsRuleKey(std::string_view key) {
  if (key.size() < 2 || (key[0] != 'C' && key[0] != 'S') || key[1] != 'R') return false;
  // The key is "CR" or "SR", an optional single '-', at least one digit, then '='. So
  // "SR5=alt.games" and "CR-2=" pass, while "SR=x", "SR-=x" and "sr5=x" fail. Anything may follow
  // '=', including nothing.
  std::size_t at = key.size() > 2 && key[2] == '-' ? 3 : 2;
  std::size_t digits_end = key.find_first_not_of("0123456789", at);
  return digits_end != std::string_view::npos && digits_end > at && key[digits_end] == '=';
}

SiteCatalog ReadCatalog(const Field& root) {
  SiteCatalog catalog;
  // Categories must be read before sites and rule keys, whose "categories" lists are resolved
  // against them.
  catalog.category_names = ReadCategories(root.OptionalMember("categories"));
  // Without default_mask, the mask for unknown sites keeps SiteCatalog's own initial value.
  if (auto mask = root.OptionalMember("default_mask")) catalog.unknown.mask = mask->Mask();
  catalog.unknown.cache = Cache(root.OptionalMember("default_cache"));

  if (auto sites = root.OptionalMember("sites")) {
    catalog.sites = ReadArray<SitePrefix>(*sites, [&](const Field& item) {
      item.RequireObject({"prefix", "categories", "cache"});
      return SitePrefix{item.Member("prefix").NonEmptyLine(),
                        {MaskOfNames(item.Member("categories"), catalog.category_names),
                         Cache(item.OptionalMember("cache"))}};
    });
    // ReadArray reads and checks every site first, so a malformed item anywhere in the list is
    // reported before a duplicate prefix.
    RequireUnique(
        *sites, catalog.sites.size(), [&](size_t i) { return catalog.sites[i].prefix; }, "prefix");
  }
  if (auto keys = root.OptionalMember("rule_keys")) {
    size_t n = keys->ArraySize();
    for (size_t i = 0; i < n; ++i) {
      Field item = keys->Element(i);
      item.RequireObject({"key", "categories", "cache"});
      Field key_field = item.Member("key");
      std::string key = key_field.Line();
      if (!IsRuleKey(key))
        key_field.Fail("must have the form CR<id>=<value> or SR<id>=<value>");
      // Rule keys are unique by their whole text, the value after '=' included.
      if (catalog.rule_keys.count(key)) item.Fail("duplicate rule key \"" + key + "\"");
      catalog.rule_keys[key] = {MaskOfNames(item.Member("categories"), catalog.category_names),
                                Cache(item.OptionalMember("cache"))};
    }
  }
  return catalog;
}

User ReadUser(const Field& item) {
  // Only "name" is required. Each optional field that is absent stays unset and later gets no
  // data-file line.
  item.RequireObject({"name", "UPW", "MASK", "PASS", "CRULE", "SRULE"});
  User user;
  user.name = item.Member("name").Name();
  if (auto f = item.OptionalMember("UPW")) user.upw = f->Line();
  if (auto f = item.OptionalMember("MASK")) user.mask = f->Mask();
  if (auto f = item.OptionalMember("PASS")) user.pass = f->Line();
  user.crules = ReadTexts(item.OptionalMember("CRULE"), [](const Field& rule) {
    return rule.RuleText(5, "id:action:addresses:ports:programs:display text");
  });
  user.srules = ReadTexts(item.OptionalMember("SRULE"), [](const Field& rule) {
    return rule.RuleText(3, "id:joiner:expression:display text");
  });
  return user;
}

Group ReadGroup(const Field& item) {
  item.RequireObject({"name", "GPW", "suffix", "secret", "OVERRIDE", "users"});
  Group group;
  group.name = item.Member("name").Name();
  // GPW must be non-empty but is not passed through Name(), so it may contain spaces or '&'.
  group.gpw = item.Member("GPW").NonEmptyLine();
  if (auto f = item.OptionalMember("suffix")) {
    group.suffix = f->Line();
    // An empty suffix always passes, because finding "" in any string succeeds at position 0.
    if (group.name.find(group.suffix) == std::string::npos) f->Fail("must occur in the group name");
  }
  if (auto f = item.OptionalMember("secret")) group.secret = f->NonEmptyLine();
  if (auto f = item.OptionalMember("OVERRIDE")) group.override_mask = f->Mask();
  Field users = item.Member("users");
  group.users = ReadArray<User>(users, ReadUser);
  // User names only need to be unique within their own group.
  RequireUnique(
      users, group.users.size(), [&](size_t i) { return group.users[i].name; }, "user name");
  return group;
}

}  // namespace

const User* Group::FindUser(std::string_view user_name) const {
  auto it = std::find_if(users.begin(), users.end(), [&](const User& u) { return u.name == user_name; });
  return it == users.end() ? nullptr : &*it;
}

const Group* Accounts::FindGroup(std::string_view group_name) const {
  auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.name == group_name; });
  return it == groups.end() ? nullptr : &*it;
}

// Any json exception raised while parsing becomes an AccountsError that carries the file name.
Accounts ParseAccounts(std::string_view json_text, const std::string& file_name) {
  json document;
  try {
    document = json::parse(json_text);
  } catch (const json::exception& e) {  // also a number out of range, such as 1E400
    throw AccountsError(file_name + ": not valid JSON: " + e.what());
  }
  Field root(document, file_name, "");
  // "groups" is the only required top-level member; the Member call below enforces that.
  root.RequireObject({"categories", "default_mask", "default_cache", "sites", "rule_keys", "groups"});
  Accounts accounts;
  accounts.catalog = ReadCatalog(root);
  Field groups = root.Member("groups");
  accounts.groups = ReadArray<Group>(groups, ReadGroup);
  RequireUnique(
      groups, accounts.groups.size(), [&](size_t i) { return accounts.groups[i].name; }, "group name");
  return accounts;
}

Accounts LoadAccounts(const std::filesystem::path& file) {
  std::error_code ec;
  // A directory is rejected by name. `ec` absorbs is_directory's own errors, so a missing file
  // falls through to the open failure, which reports errno.
  if (std::filesystem::is_directory(file, ec)) throw AccountsError(file.string() + ": is a directory");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw AccountsError(file.string() + ": cannot be opened: " + std::strerror(errno));
  // The whole file is read into memory. Binary mode passes the bytes to the parser unchanged.
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw AccountsError(file.string() + ": cannot be read");
  return ParseAccounts(text, file.string());
}

}  // namespace outside
