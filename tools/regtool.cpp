// regtool: reads and changes the registry (HKEY_LOCAL_MACHINE) of a machine root.
// Exit codes: 0 success, 1 key or value not found, 2 usage error, 3 any other failure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "tools/registry_value_input.h"

using namespace platform;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNotFound = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 3;

constexpr const char* kUsage = R"(usage: regtool [--machine DIR] COMMAND ...

Reads and changes the registry (HKEY_LOCAL_MACHINE) of the machine root given by
QUORIN7_MACHINE, or by --machine DIR. KEY is a path such as Software\Orbenix\WardlaneWin;
names are case-insensitive.

commands:
  get KEY [VALUE]       print a value (text for REG_SZ, decimal for REG_DWORD, hex bytes
                        otherwise); without VALUE print every value of the key
  set KEY VALUE --sz TEXT | --dword N [--size N]
                        store a value, creating the key when missing; the size defaults to
                        the text length + 1 for --sz and 4 for --dword (at most 1048576)
  list KEY              list the subkeys and the values with their type and size
  delete KEY [VALUE]    delete a value, or a key that has no subkeys
  tree [KEY]            print the key, its subkeys and values recursively
  --help                show this text

exit codes: 0 success, 1 key or value not found, 2 usage error, 3 other failure
)";

// Not derived from std::exception, so only main's catch for it handles it: it prints the message
// and a hint to --help, then exits with code 2.
struct UsageError {
  std::string message;
};

struct Options {
  std::vector<std::string> positional;
  std::optional<std::string> machine;
  std::optional<std::string> sz;
  std::optional<std::string> dword;
  std::optional<std::string> size;
  bool help = false;
};

// Options may stand anywhere among the words, and a flag given twice keeps its last value. A
// valued flag takes the next word whatever it looks like, so "--sz --dword" stores the text
// "--dword".
Options Parse(int argc, char** argv) {
  Options options;
  struct Valued {
    const char* flag;
    // A pointer to member lets one loop store into any of the four fields.
    std::optional<std::string> Options::*field;
  };
  const Valued valued[] = {{"--machine", &Options::machine},
                           {"--sz", &Options::sz},
                           {"--dword", &Options::dword},
                           {"--size", &Options::size}};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    bool matched = false;
    for (const auto& option : valued) {
      if (arg != option.flag) continue;
      if (i + 1 >= argc) throw UsageError{std::string(option.flag) + " needs an argument"};
      options.*option.field = argv[++i];
      matched = true;
    }
    if (matched) continue;
    // A word of two or more characters that begins with "--" is an unknown option, "--" itself
    // included; "-" and other single-dash words pass as positional.
    if (arg.size() > 1 && arg.starts_with("--")) {
      throw UsageError{"unknown option " + std::string(arg)};
    }
    options.positional.emplace_back(arg);
  }
  return options;
}

// Returns nullptr for a type outside the table, which TypeText turns into "type N".
const char* TypeName(DWORD type) {
  struct Named {
    DWORD type;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {REG_NONE, "REG_NONE"},     {REG_SZ, "REG_SZ"},       {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
      {REG_BINARY, "REG_BINARY"}, {REG_DWORD, "REG_DWORD"}, {REG_MULTI_SZ, "REG_MULTI_SZ"},
      {REG_QWORD, "REG_QWORD"},
  };
  for (const auto& named : kNames) {
    if (named.type == type) return named.name;
  }
  return nullptr;
}

std::string TypeText(DWORD type) {
  const char* name = TypeName(type);
  return name ? name : "type " + std::to_string(type);
}

// An empty value name is the key's default value.
std::string DisplayName(const std::string& value_name) {
  return value_name.empty() ? "(default)" : value_name;
}

std::string FormatData(const RegistryValue& value) {
  const auto& data = value.data;
  // Text stops at the first NUL; without one, the whole data is shown.
  if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
    std::string text(data.begin(), data.end());
    return text.substr(0, text.find('\0'));
  }
  // A REG_DWORD of any size other than four bytes falls through to the hex form.
  if (value.type == REG_DWORD && data.size() == sizeof(DWORD)) {
    DWORD number = 0;
    std::memcpy(&number, data.data(), sizeof number);
    return std::to_string(number);
  }
  std::string hex;
  char byte[4];
  for (std::uint8_t b : data) {
    // Bytes are separated by spaces, e.g. {0x01, 0xab} prints "01 ab"; four chars hold a blank,
    // two digits and the NUL.
    std::snprintf(byte, sizeof byte, hex.empty() ? "%02x" : " %02x", b);
    hex += byte;
  }
  return hex;
}

const char* Describe(LSTATUS status) {
  struct Described {
    LSTATUS status;
    const char* text;
  };
  static constexpr Described kTexts[] = {
      {ERROR_FILE_NOT_FOUND, "not found"},
      {ERROR_ACCESS_DENIED, "access denied"},
      {ERROR_INVALID_PARAMETER, "invalid name"},
      {ERROR_BAD_PATHNAME, "bad key path"},
      {ERROR_REGISTRY_CORRUPT, "the registry database is corrupt"},
      {ERROR_REGISTRY_IO_FAILED, "the registry database could not be read or written"},
      {ERROR_KEY_DELETED, "the key was deleted meanwhile"},
  };
  for (const auto& described : kTexts) {
    if (described.status == status) return described.text;
  }
  // Any status without its own text reads "failed"; Fail still prints the numeric code.
  return "failed";
}

int Fail(LSTATUS status, const std::string& what) {
  const std::string why = RegistryStoreFailure();
  // The temporary made by the concatenation lives until the end of the full expression, so its
  // c_str stays valid during the call.
  std::fprintf(stderr, "regtool: %s: %s (error %d)%s\n", what.c_str(), Describe(status),
               static_cast<int>(status), why.empty() ? "" : (": " + why).c_str());
  // Only not-found maps to exit code 1; every other failure gives 3.
  return status == ERROR_FILE_NOT_FOUND ? kExitNotFound : kExitFailure;
}

std::vector<RegistryValue> AllValues(const RegistryKey& key, LSTATUS& status) {
  std::vector<RegistryValue> values;
  RegistryValue value;
  // The index is the count read so far, so values come in the store's enumeration order until the
  // first status that is not success.
  while ((status = key.EnumValue(static_cast<DWORD>(values.size()), value)) == ERROR_SUCCESS) {
    values.push_back(value);
  }
  // Running out of items is the normal end; any other status stays in `status`, and the values
  // read before it are still returned.
  if (status == ERROR_NO_MORE_ITEMS) status = ERROR_SUCCESS;
  return values;
}

std::vector<std::string> AllSubkeys(const RegistryKey& key, LSTATUS& status) {
  std::vector<std::string> names;
  // Room for the longest key name plus one byte.
  char name[kMaxKeyNameLength + 1];
  for (;;) {
    // Reset to the buffer's size on every pass, since the length left in `size` after the call is
    // what emplace_back copies.
    DWORD size = sizeof name;
    status = key.EnumKey(static_cast<DWORD>(names.size()), name, &size);
    if (status != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  if (status == ERROR_NO_MORE_ITEMS) status = ERROR_SUCCESS;
  return names;
}

// The empty path names the root key itself.
std::string KeyLabel(const std::string& path) { return path.empty() ? "HKEY_LOCAL_MACHINE" : path; }

int Get(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) throw UsageError{"get needs KEY [VALUE]"};
  RegistryKey key;
  if (LSTATUS status = key.Open(args[0], KEY_READ); status != ERROR_SUCCESS) {
    return Fail(status, "key " + KeyLabel(args[0]));
  }
  if (args.size() == 2) {
    RegistryValue value{args[1], REG_NONE, {}};
    DWORD size = 0;
    // The first query passes no buffer and learns only the type and size.
    LSTATUS status = key.QueryValue(value.name, &value.type, nullptr, &size);
    // The read is retried while ERROR_MORE_DATA says the value grew between the size query and the
    // read; any other failing status leaves the loop for Fail.
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
      value.data.resize(size);
      status = key.QueryValue(value.name, &value.type, value.data.data(), &size);
      if (status == ERROR_SUCCESS) {
        // Shrinks the buffer to the size actually returned, which can be smaller than the size
        // asked for.
        value.data.resize(size);
        std::printf("%s\n", FormatData(value).c_str());
        return kExitOk;
      }
    }
    return Fail(status, "value " + args[1] + " of " + KeyLabel(args[0]));
  }
  LSTATUS status = ERROR_SUCCESS;
  // The range expression runs to its end before the body, so when enumeration fails, the values
  // read before the failure print first and the error is reported after them.
  for (const auto& value : AllValues(key, status)) {
    std::printf("%s = %s\n", DisplayName(value.name).c_str(), FormatData(value).c_str());
  }
  return status == ERROR_SUCCESS ? kExitOk : Fail(status, "values of " + KeyLabel(args[0]));
}

int Set(const std::vector<std::string>& args, const Options& options) {
  if (args.size() != 2) throw UsageError{"set needs KEY VALUE"};
  tools::ValueInput value;
  try {
    // A bad value text counts as a usage error, with exit code 2.
    value = tools::BuildValueInput(options.sz, options.dword, options.size);
  } catch (const tools::ValueInputError& error) {
    throw UsageError{error.what()};
  }

  RegistryKey key;
  // Create also makes the key when it does not exist yet, as the usage text says.
  if (LSTATUS status = key.Create(args[0], KEY_WRITE); status != ERROR_SUCCESS) {
    return Fail(status, "key " + KeyLabel(args[0]));
  }
  LSTATUS status = key.SetValue(args[1], value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
  return status == ERROR_SUCCESS ? kExitOk : Fail(status, "value " + args[1]);
}

int List(const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError{"list needs KEY"};
  RegistryKey key;
  if (LSTATUS status = key.Open(args[0], KEY_READ); status != ERROR_SUCCESS) {
    return Fail(status, "key " + KeyLabel(args[0]));
  }
  LSTATUS status = ERROR_SUCCESS;
  // Subkeys print first, each with a trailing backslash, then the values with their type and byte
  // count.
  for (const auto& name : AllSubkeys(key, status)) std::printf("%s\\\n", name.c_str());
  if (status != ERROR_SUCCESS) return Fail(status, "subkeys of " + KeyLabel(args[0]));
  for (const auto& value : AllValues(key, status)) {
    std::printf("%s  %s  %zu\n", DisplayName(value.name).c_str(), TypeText(value.type).c_str(),
                value.data.size());
  }
  return status == ERROR_SUCCESS ? kExitOk : Fail(status, "values of " + KeyLabel(args[0]));
}

int Delete(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) throw UsageError{"delete needs KEY [VALUE]"};
  if (args.size() == 1) {
    // An empty path would name HKEY_LOCAL_MACHINE itself.
    if (args[0].empty()) throw UsageError{"HKEY_LOCAL_MACHINE itself cannot be deleted"};
    LSTATUS status = RegistryKey::DeleteKey(args[0]);
    // This status is reported as the key still having subkeys.
    if (status == ERROR_ACCESS_DENIED) return Fail(status, "key " + args[0] + " has subkeys");
    return status == ERROR_SUCCESS ? kExitOk : Fail(status, "key " + args[0]);
  }
  RegistryKey key;
  if (LSTATUS status = key.Open(args[0], KEY_WRITE); status != ERROR_SUCCESS) {
    return Fail(status, "key " + KeyLabel(args[0]));
  }
  LSTATUS status = key.DeleteValue(args[1]);
  return status == ERROR_SUCCESS ? kExitOk : Fail(status, "value " + args[1]);
}

// Walks depth first: a key's values, then each subkey's name followed by its own subtree two
// spaces further in. The first failing status stops the whole walk and is returned.
LSTATUS PrintTree(const RegistryKey& key, const std::string& indent) {
  LSTATUS status = ERROR_SUCCESS;
  for (const auto& value : AllValues(key, status)) {
    std::printf("%s%s (%s) = %s\n", indent.c_str(), DisplayName(value.name).c_str(),
                TypeText(value.type).c_str(), FormatData(value).c_str());
  }
  if (status != ERROR_SUCCESS) return status;
  for (const auto& name : AllSubkeys(key, status)) {
    std::printf("%s%s\\\n", indent.c_str(), name.c_str());
    RegistryKey subkey;
    // The subkey is opened relative to its parent key, not by full path.
    if (LSTATUS opened = subkey.Open(key, name, KEY_READ); opened != ERROR_SUCCESS) return opened;
    if (LSTATUS printed = PrintTree(subkey, indent + "  "); printed != ERROR_SUCCESS) {
      return printed;
    }
  }
  return status;
}

int Tree(const std::vector<std::string>& args) {
  if (args.size() > 1) throw UsageError{"tree takes at most one KEY"};
  std::string path = args.empty() ? "" : args[0];
  RegistryKey key;
  if (LSTATUS status = key.Open(path, KEY_READ); status != ERROR_SUCCESS) {
    return Fail(status, "key " + KeyLabel(path));
  }
  // The start key's line has no indent; everything under it starts at two spaces.
  std::printf("%s\\\n", KeyLabel(path).c_str());
  LSTATUS status = PrintTree(key, "  ");
  return status == ERROR_SUCCESS ? kExitOk : Fail(status, "tree of " + KeyLabel(path));
}

int Run(int argc, char** argv) {
  Options options = Parse(argc, argv);
  if (options.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (options.positional.empty()) throw UsageError{"no command given"};
  // Set before any registry call, so --machine overrides the environment for this run.
  if (options.machine) setenv("QUORIN7_MACHINE", options.machine->c_str(), 1);
  const std::string command = options.positional.front();
  const std::vector<std::string> args(options.positional.begin() + 1, options.positional.end());
  // This check runs before the command name is checked, so "foo --sz x" reports the set-only
  // message, not the unknown command.
  if (command != "set" && (options.sz || options.dword || options.size)) {
    throw UsageError{"--sz, --dword and --size belong to set"};
  }
  if (command == "get") return Get(args);
  if (command == "set") return Set(args, options);
  if (command == "list") return List(args);
  if (command == "delete") return Delete(args);
  if (command == "tree") return Tree(args);
  throw UsageError{"unknown command " + command};
}

}  // namespace

// Usage errors exit with 2, and any other std::exception exits with 3.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "regtool: %s\nTry 'regtool --help'.\n", error.message.c_str());
    return kExitUsage;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "regtool: %s\n", error.what());
    return kExitFailure;
  }
}
