// setup: the stand-in for the setup program that installs and uninstalls the filtering. It writes
// the settings the control program reads, places the socket layer and runs "quorin7 -install";
// for the uninstall it loads the install library from its own folder and calls its exports.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "control/service/settings_store.h"
#include "platform/machine_root.h"
#include "platform/registry.h"

// Handed to posix_spawn so that the control program inherits setup's environment, QUORIN7_MACHINE
// included.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: setup install --group NAME [--path DIR] [--suffix S] [--maintenance CMD] [--layer FILE]\n"
    "       setup uninstall [--mode N]\n"
    "       setup guid\n"
    "\n"
    "  install    writes the settings GROUP, PATH, SUFFIX and MAINTENANCE_REPAIR, places the socket\n"
    "             layer at <machine root>/Windows/system/winorbenix.dll (FILE, else winorbenix.dll\n"
    "             from setup's own folder) and runs quorin7 -install from setup's own folder.\n"
    "             PATH defaults to <machine root>/data (created).\n"
    "  uninstall  loads quorin7inst.dll from setup's own folder, calls UninstInitialize with the mode\n"
    "             (default 0), prints its result and calls UninstUnInitialize.\n"
    "  guid       prints a new GUID made by the install library's GUIDGen.\n"
    "  --help     show this text\n"
    "\n"
    "The machine root is QUORIN7_MACHINE. Exit codes: 0 done (uninstall: the library allowed it),\n"
    "1 failed (uninstall: the library refused), 2 usage.\n";

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// Thrown by the option checks and the command handlers; main catches it, prints its text and the
// usage and exits with kUsageError, so a handler needs no error path of its own for bad input.
struct UsageError {
  std::string text;
};

// Resolves /proc/self/exe, so this is the folder of the running binary and not the current
// directory; the control program, the layer and the install library are all looked up here.
fs::path OwnFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Options of the form --name VALUE; every name must be among `known`.
std::optional<std::string> Option(const std::vector<std::string>& args, const std::string& name) {
  // Steps in name/value pairs, so a value is never taken for a name; a repeated option keeps its
  // last value, e.g. "--group a --group b" gives b. It reads args[i + 1] without a bound, so
  // CheckOptions must have run first.
  std::optional<std::string> value;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (args[i] == name) value = args[i + 1];
  }
  return value;
}

void CheckOptions(const std::vector<std::string>& args, const std::vector<std::string>& known) {
  // The name is checked before the value, so a trailing unknown option is reported as unknown
  // rather than as lacking a value.
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (std::find(known.begin(), known.end(), args[i]) == known.end()) throw UsageError{"unknown option " + args[i]};
    if (i + 1 >= args.size()) throw UsageError{args[i] + " needs a value"};
  }
}

bool WriteSettings(const std::string& group, const std::string& path, const std::string& suffix,
                   const std::string& maintenance) {
  platform::RegistryKey key;
  // The && chain stops at the first failed write and leaves the values written before it in place.
  if (key.Create(control::kSettingsKey, platform::KEY_WRITE) != platform::ERROR_SUCCESS) return false;
  // Texts with sizes counting the terminating zero, as the control program writes and reads them.
  return key.SetString("GROUP", group) == platform::ERROR_SUCCESS &&
         key.SetString("PATH", path) == platform::ERROR_SUCCESS &&
         key.SetString("SUFFIX", suffix) == platform::ERROR_SUCCESS &&
         key.SetString("MAINTENANCE_REPAIR", maintenance) == platform::ERROR_SUCCESS;
}

bool PlaceLayer(const std::optional<std::string>& given) {
  fs::path target = platform::WindowsDirectory() / "system" / "winorbenix.dll";
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  // With copy_file and rename given an error_code, a success clears `error`, so only those two
  // steps decide the result.
  fs::path source = given ? fs::path(*given) : OwnFolder() / "winorbenix.dll";
  // Copied beside the target and renamed over it, so that programs running with the layer loaded
  // keep the file they mapped.
  fs::path temporary = target;
  temporary += ".new";
  // overwrite_existing lets a ".new" left by an earlier failed run be replaced instead of blocking
  // the copy.
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(temporary, target, error);
  if (error) {
    std::cerr << "setup: cannot place the socket layer " << source << " at " << target << ": " << error.message()
              << "\n";
    // Reuses `error` only after its message has been printed.
    fs::remove(temporary, error);
    return false;
  }
  std::cout << "placed the socket layer " << source.string() << " at " << target.string() << "\n";
  return true;
}

// Runs `program` with `args` and waits; its exit code, or nothing when it could not be started.
std::optional<int> Run(const fs::path& program, const std::vector<std::string>& args) {
  // argv holds pointers into `name` and `copies`, which must outlive posix_spawn; `copies` exists
  // because the strings of a const vector give only const pointers. The program is run by path,
  // without a PATH search.
  std::vector<char*> argv;
  std::string name = program.string();
  argv.push_back(name.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, name.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // A program killed by a signal reports 128 plus its number, e.g. SIGKILL (9) gives 137, which
  // Install counts as a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Install(const std::vector<std::string>& args) {
  CheckOptions(args, {"--group", "--path", "--suffix", "--maintenance", "--layer"});
  std::optional<std::string> group = Option(args, "--group");
  if (!group || group->empty()) throw UsageError{"install needs --group NAME"};
  std::string path = Option(args, "--path").value_or((platform::MachineRoot() / "data").string());
  std::error_code error;
  fs::create_directories(path, error);
  // Settings, layer, then the control program: a failure at any step returns kFailed and leaves
  // the earlier steps done.
  if (!WriteSettings(*group, path, Option(args, "--suffix").value_or(""), Option(args, "--maintenance").value_or(""))) {
    std::cerr << "setup: cannot write the settings to the registry\n";
    return kFailed;
  }
  if (!PlaceLayer(Option(args, "--layer"))) return kFailed;
  fs::path control_program = OwnFolder() / "quorin7";
  // Checked beforehand so that a missing program gets its own message instead of the general
  // "cannot run".
  if (!fs::exists(control_program)) {
    std::cerr << "setup: the control program " << control_program << " is missing; the layer is not installed\n";
    return kFailed;
  }
  std::optional<int> code = Run(control_program, {"-install"});
  if (!code) {
    std::cerr << "setup: cannot run " << control_program << "\n";
    return kFailed;
  }
  if (*code != 0) {
    std::cerr << "setup: quorin7 -install ended with exit code " << *code << "\n";
    return kFailed;
  }
  std::cout << "installed for group " << *group << "\n";
  return 0;
}

// The install library, loaded from setup's own folder; null (reported) when it cannot be.
void* LoadInstallLibrary() {
  fs::path library = OwnFolder() / "quorin7inst.dll";
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here and not at the
  // first call; RTLD_LOCAL keeps the library's symbols out of the global namespace.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) std::cerr << "setup: cannot load " << library.string() << ": " << dlerror() << "\n";
  return handle;
}

template <class Function>
Function Export(void* library, const char* name) {
  // The cast trusts the caller's Function type to match the export's real signature; dlsym cannot
  // check it.
  auto function = reinterpret_cast<Function>(dlsym(library, name));
  if (!function) std::cerr << "setup: the install library does not export " << name << "\n";
  return function;
}

int Uninstall(const std::vector<std::string>& args) {
  CheckOptions(args, {"--mode"});
  std::int32_t mode = 0;
  if (auto text = Option(args, "--mode")) {
    std::size_t used = 0;
    try {
      mode = std::stoi(*text, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // stoi's invalid_argument and out_of_range both end as used = 0; used != size rejects trailing
    // text, e.g. "3x" parses 3 with used 1 of 2, while "  3" (leading blanks) parses with used 3
    // of 3.
    if (used == 0 || used != text->size()) throw UsageError{"--mode needs a number, not " + *text};
  }
  void* library = LoadInstallLibrary();
  if (!library) return kFailed;
  auto initialize = Export<std::int32_t (*)(std::int32_t)>(library, "UninstInitialize");
  auto uninitialize = Export<std::int32_t (*)()>(library, "UninstUnInitialize");
  if (!initialize || !uninitialize) return kFailed;
  std::int32_t result = initialize(mode);
  // Flushes whatever the library left in C's stdout buffer, so its output comes before the result
  // line.
  std::fflush(stdout);
  std::cout << "\nUninstInitialize returned " << result << "\n";
  uninitialize();
  // Only the result 1 counts as allowed; any other value, e.g. 0, exits 1.
  return result == 1 ? 0 : kFailed;
}

int Guid(const std::vector<std::string>& args) {
  if (!args.empty()) throw UsageError{"guid takes no arguments"};
  void* library = LoadInstallLibrary();
  if (!library) return kFailed;
  auto generate = Export<std::int32_t (*)(char*)>(library, "GUIDGen");
  if (!generate) return kFailed;
  // 39 bytes fit the 38-character braced GUID text and its zero; zero-filled, so the text ends in
  // a zero when the library writes at most 38 bytes.
  char buffer[39] = {};
  if (generate(buffer) != 1) {
    std::cerr << "setup: GUIDGen made no GUID\n";
    return kFailed;
  }
  std::cout << buffer << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // "--help" anywhere, even after a command, prints the usage and exits 0; no arguments exit 2;
  // "-h" counts only as the first argument.
  bool help = std::find(args.begin(), args.end(), "--help") != args.end();
  if (args.empty() || help || args[0] == "-h") {
    std::cout << kUsage;
    return help || !args.empty() ? 0 : kUsageError;
  }
  std::string command = args[0];
  // The command is removed so that the handlers see only name/value pairs starting at index 0, as
  // CheckOptions walks them.
  args.erase(args.begin());
  try {
    if (command == "install") return Install(args);
    if (command == "uninstall") return Uninstall(args);
    if (command == "guid") return Guid(args);
    throw UsageError{"unknown command " + command};
  } catch (const UsageError& error) {
    std::cerr << "setup: " << error.text << "\n" << kUsage;
    return kUsageError;
  }
}
