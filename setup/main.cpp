// quorin7-setup: installs and uninstalls the filtering. It writes the settings the control program
// reads and the service address, places the socket layer, runs "quorin7 -install" and installs the
// session start-up; for the uninstall it loads the install library and calls its exports, and only
// when the library allows it removes the layer and the session start-up.
#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "control/service/settings_store.h"
#include "platform/guid.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "setup/run_program.h"
#include "setup/session_startup.h"
#include "setup/system_service.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: quorin7-setup install [--group NAME] [--service ADDRESS:PORT] [--path DIR] [--suffix S]\n"
    "                             [--maintenance CMD] [--layer FILE] [--sysconf DIR]\n"
    "       quorin7-setup uninstall [--mode N] [--sysconf DIR]\n"
    "       quorin7-setup exempt USER | filter USER\n"
    "       quorin7-setup guid\n"
    "\n"
    "  install    writes the settings GROUP, PATH, SUFFIX and MAINTENANCE_REPAIR, points the\n"
    "             service's host at ADDRESS:PORT in the machine root's hosts file, places the socket\n"
    "             layer at <machine root>/Windows/system/winorbenix.dll (FILE, else the built one),\n"
    "             runs quorin7 -install and installs the session start-up under DIR (default /etc):\n"
    "             environment.d/60-quorin7.conf (LD_PRELOAD for the systemd user session),\n"
    "             profile.d/quorin7.sh (LD_PRELOAD for login shells) and an autostart entry.\n"
    "             In the installed root /var/lib/quorin7 the system service quorin7d runs the\n"
    "             control program of every filtered user: install enables and starts it (with\n"
    "             systemctl, or in the background where systemd does not run, output in\n"
    "             /var/log/quorin7d.log) and the autostart entry xdg/autostart/quorin7-session.desktop\n"
    "             starts the session program that draws its screen. In any other root the autostart\n"
    "             entry xdg/autostart/quorin7.desktop starts quorin7 in the session itself.\n"
    "             Without --group (and --service) on a terminal, asks for them.\n"
    "             PATH defaults to <machine root>/data (created).\n"
    "  uninstall  loads the install library quorin7inst.dll, calls UninstInitialize with the mode\n"
    "             (default 0: the administrator password, or the support challenge), prints its\n"
    "             result and calls UninstUnInitialize; only when the library allowed it removes the\n"
    "             socket layer and the session start-up, and in the installed root tells the\n"
    "             service's control programs and stops and disables the service. When the machine's\n"
    "             settings hold no group password (GPW), the one a control program of the service\n"
    "             keeps is copied there first, where the install library reads it.\n"
    "  exempt     adds USER to the group quorin7-exempt: the service no longer filters the user\n"
    "  filter     takes USER out of that group again (members of sudo stay unfiltered)\n"
    "  guid       prints a new GUID made by the install library's GUIDGen.\n"
    "  --help     show this text\n"
    "\n"
    "The machine root is QUORIN7_MACHINE when set, else /var/lib/quorin7 when it exists, else\n"
    "~/.local/state/quorin7/machine. The libraries and quorin7d are looked for beside\n"
    "quorin7-setup, then in ../lib/quorin7 from its folder. Exit codes: 0 done (uninstall: the\n"
    "library allowed it), 1 failed (uninstall: the library refused), 2 usage.\n";

// The filtering service's host, as the resource library's service addresses name it.
constexpr const char* kServiceHost = "service.halvex.test";

constexpr int kFailed = 1;
// Members are never filtered (the service's filtered_users.h says so too).
constexpr const char* kExemptGroup = "quorin7-exempt";
constexpr int kUsageError = 2;

struct UsageError {
  std::string text;
};

fs::path OwnFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Where the libraries are: beside the program in a build, ../lib/quorin7 once installed.
fs::path LibraryFolder() {
  std::error_code error;
  if (fs::exists(OwnFolder() / "quorin7inst.dll", error)) return OwnFolder();
  return (OwnFolder() / ".." / "lib" / "quorin7").lexically_normal();
}

fs::path PlacedLayer() { return platform::WindowsDirectory() / "system" / "winorbenix.dll"; }

// Whether the machine root is the installed one, where the system service runs the control
// programs.
bool InstalledRoot() { return platform::IsInstalledRoot(platform::MachineRootPath()); }

// Options of the form --name VALUE; every name must be among `known`.
std::optional<std::string> Option(const std::vector<std::string>& args, const std::string& name) {
  std::optional<std::string> value;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (args[i] == name) value = args[i + 1];
  }
  return value;
}

// The system configuration folder that the session start-up goes under.
fs::path Sysconf(const std::vector<std::string>& args) { return Option(args, "--sysconf").value_or("/etc"); }

void CheckOptions(const std::vector<std::string>& args, const std::vector<std::string>& known) {
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (std::find(known.begin(), known.end(), args[i]) == known.end()) throw UsageError{"unknown option " + args[i]};
    if (i + 1 >= args.size()) throw UsageError{args[i] + " needs a value"};
  }
}

bool WriteSettings(const std::string& group, const std::string& path, const std::string& suffix,
                   const std::string& maintenance) {
  platform::RegistryKey key;
  if (key.Create(control::kSettingsKey, platform::KEY_WRITE) != platform::ERROR_SUCCESS) return false;
  // Texts with sizes counting the terminating zero, as the control program writes and reads them.
  // The installation identifier belongs to the machine: made here, where the machine's settings
  // can be written, it is the same for every user's control program.
  std::string guid;
  if (key.QueryString("GUID", guid) != platform::ERROR_SUCCESS || guid.empty()) {
    const platform::Guid made = platform::Guid::Create();
    if (!made.IsNull() && key.SetString("GUID", platform::GuidToBracedString(made)) != platform::ERROR_SUCCESS)
      return false;
  }
  return key.SetString("GROUP", group) == platform::ERROR_SUCCESS &&
         key.SetString("PATH", path) == platform::ERROR_SUCCESS &&
         key.SetString("SUFFIX", suffix) == platform::ERROR_SUCCESS &&
         key.SetString("MAINTENANCE_REPAIR", maintenance) == platform::ERROR_SUCCESS;
}

// In a shared machine root what setup writes is read by every user's programs: readable by all,
// whatever the umask of the one who runs setup; in a private root it stays owner-only.
void ShareIfRootShared(const fs::path& path) {
  if (!platform::MachineRootShared()) return;
  std::error_code error;
  const fs::perms read = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms enter = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  fs::permissions(path, fs::is_directory(path, error) ? read | enter : read, fs::perm_options::add, error);
}

bool PlaceLayer(const std::optional<std::string>& given) {
  fs::path target = PlacedLayer();
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  ShareIfRootShared(target.parent_path());
  fs::path source = given ? fs::path(*given) : LibraryFolder() / "winorbenix.dll";
  // Copied beside the target and renamed over it, so that programs running with the layer loaded
  // keep the file they mapped.
  fs::path temporary = target;
  temporary += ".new";
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error);
  if (!error) ShareIfRootShared(temporary);
  if (!error) fs::rename(temporary, target, error);
  if (error) {
    std::cerr << "quorin7-setup: cannot place the socket layer " << source << " at " << target << ": " << error.message()
              << "\n";
    fs::remove(temporary, error);
    return false;
  }
  std::cout << "placed the socket layer " << source.string() << " at " << target.string() << "\n";
  return true;
}

// Asks on the terminal for a value not given on the command line; nothing without a terminal.
std::optional<std::string> Ask(const char* question) {
  if (!isatty(STDIN_FILENO)) return std::nullopt;
  std::cout << question << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return std::nullopt;
  return answer;
}

// Points the service's host at `address` in the machine root's hosts file, replacing what pointed
// it elsewhere and keeping every other line.
bool WriteServiceAddress(const std::string& address) {
  fs::path hosts = platform::MachineRoot() / "hosts";
  std::vector<std::string> kept;
  std::ifstream in(hosts);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string host;
    fields >> host;
    if (host != kServiceHost && host.rfind(std::string(kServiceHost) + ":", 0) != 0) kept.push_back(line);
  }
  in.close();
  std::ofstream out(hosts, std::ios::trunc);
  for (const std::string& line : kept) out << line << "\n";
  out << kServiceHost << " " << address << "\n";
  out.close();
  ShareIfRootShared(hosts);
  if (!out) std::cerr << "quorin7-setup: cannot write " << hosts.string() << "\n";
  return static_cast<bool>(out);
}

int Install(const std::vector<std::string>& args) {
  CheckOptions(args, {"--group", "--service", "--path", "--suffix", "--maintenance", "--layer", "--sysconf"});
  std::optional<std::string> group = Option(args, "--group");
  std::optional<std::string> service = Option(args, "--service");
  if (!group) {
    group = Ask("Group name: ");
    if (!service) service = Ask("Service address (ADDRESS:PORT, empty for the service's own): ");
  }
  if (!group || group->empty()) throw UsageError{"install needs --group NAME"};
  if (service && service->find(' ') != std::string::npos) throw UsageError{"--service needs ADDRESS:PORT"};
  std::string path = Option(args, "--path").value_or((platform::MachineRoot() / "data").string());
  // The data files hold the group's passwords: the folder is its owner's alone. Other users'
  // control programs keep their data files in their own state folder.
  std::error_code error;
  if (fs::create_directories(path, error)) fs::permissions(path, fs::perms::owner_all, error);
  if (!WriteSettings(*group, path, Option(args, "--suffix").value_or(""), Option(args, "--maintenance").value_or(""))) {
    std::cerr << "quorin7-setup: cannot write the settings to the registry\n";
    return kFailed;
  }
  if (service && !service->empty() && !WriteServiceAddress(*service)) return kFailed;
  if (!PlaceLayer(Option(args, "--layer"))) return kFailed;
  fs::path control_program = OwnFolder() / "quorin7";
  if (!fs::exists(control_program)) {
    std::cerr << "quorin7-setup: the control program " << control_program << " is missing; the layer is not installed\n";
    return kFailed;
  }
  std::optional<int> code = setup::Run(control_program, {"-install"});
  if (!code) {
    std::cerr << "quorin7-setup: cannot run " << control_program << "\n";
    return kFailed;
  }
  if (*code != 0) {
    std::cerr << "quorin7-setup: quorin7 -install ended with exit code " << *code << "\n";
    return kFailed;
  }
  const bool system_service = InstalledRoot();
  if (!setup::WriteSessionStartup({Sysconf(args), PlacedLayer(), platform::MachineRoot(), system_service}))
    return kFailed;
  if (system_service && !setup::StartService(LibraryFolder() / "quorin7d")) return kFailed;
  std::cout << "installed for group " << *group << "\n";
  return 0;
}

// GPW is where the install library reads it: the machine's settings. The service's control
// programs keep it in their own (they may only read the machine's), so one of theirs is copied.
void CopyGroupPasswordForUninstall() {
  platform::RegistryKey key;
  std::string stored;
  if (key.Open(control::kSettingsKey, platform::KEY_ALL_ACCESS) != platform::ERROR_SUCCESS ||
      (key.QueryString("GPW", stored) == platform::ERROR_SUCCESS && !stored.empty()))
    return;
  if (std::optional<std::string> kept = setup::InstancesGroupPassword())
    key.SetValue("GPW", platform::REG_SZ, kept->data(), static_cast<platform::DWORD>(kept->size()));
}

// The install library; null (reported) when it cannot be loaded.
void* LoadInstallLibrary() {
  fs::path library = LibraryFolder() / "quorin7inst.dll";
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) std::cerr << "quorin7-setup: cannot load " << library.string() << ": " << dlerror() << "\n";
  return handle;
}

template <class Function>
Function Export(void* library, const char* name) {
  auto function = reinterpret_cast<Function>(dlsym(library, name));
  if (!function) std::cerr << "quorin7-setup: the install library does not export " << name << "\n";
  return function;
}

int Uninstall(const std::vector<std::string>& args) {
  CheckOptions(args, {"--mode", "--sysconf"});
  std::int32_t mode = 0;
  if (auto text = Option(args, "--mode")) {
    std::size_t used = 0;
    try {
      mode = std::stoi(*text, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != text->size()) throw UsageError{"--mode needs a number, not " + *text};
  }
  const bool system_service = InstalledRoot();
  // Before the library starts any thread: the copy forks.
  if (system_service) CopyGroupPasswordForUninstall();
  void* library = LoadInstallLibrary();
  if (!library) return kFailed;
  auto initialize = Export<std::int32_t (*)(std::int32_t)>(library, "UninstInitialize");
  auto uninitialize = Export<std::int32_t (*)()>(library, "UninstUnInitialize");
  if (!initialize || !uninitialize) return kFailed;
  std::int32_t result = initialize(mode);
  std::fflush(stdout);
  std::cout << "\nUninstInitialize returned " << result << "\n";
  uninitialize();
  if (result != 1) return kFailed;
  // The library has taken the layer out of the catalog and told the control program of this
  // session, if any; the service's go now, then the layer's file and the session start-up.
  if (system_service) {
    setup::NotifyInstancesOfUninstall();
    setup::StopService();
    setup::RemoveGuardRules(LibraryFolder() / "quorin7d");
  }
  setup::RemoveSessionStartup(Sysconf(args));
  std::error_code error;
  fs::remove(PlacedLayer(), error);
  return 0;
}

// exempt / filter USER: the group quorin7-exempt, then the service looks at its users again.
int Exempt(const std::vector<std::string>& args, bool exempt) {
  if (args.size() != 1) throw UsageError{std::string(exempt ? "exempt" : "filter") + " needs a user name"};
  const std::string& user = args[0];
  if (!getpwnam(user.c_str())) {
    std::cerr << "quorin7-setup: no user " << user << "\n";
    return kFailed;
  }
  if (!getgrnam(kExemptGroup)) {
    std::cerr << "quorin7-setup: no group " << kExemptGroup << " (the package makes it)\n";
    return kFailed;
  }
  const std::optional<int> code = setup::Run("gpasswd", {exempt ? "-a" : "-d", user, kExemptGroup});
  if (code != 0) {
    std::cerr << "quorin7-setup: gpasswd could not change the group " << kExemptGroup << "\n";
    return kFailed;
  }
  setup::ReloadService();
  std::cout << user << (exempt ? " is no longer filtered" : " is filtered again, unless an administrator (sudo)") << "\n";
  return 0;
}

int Guid(const std::vector<std::string>& args) {
  if (!args.empty()) throw UsageError{"guid takes no arguments"};
  void* library = LoadInstallLibrary();
  if (!library) return kFailed;
  auto generate = Export<std::int32_t (*)(char*)>(library, "GUIDGen");
  if (!generate) return kFailed;
  char buffer[39] = {};
  if (generate(buffer) != 1) {
    std::cerr << "quorin7-setup: GUIDGen made no GUID\n";
    return kFailed;
  }
  std::cout << buffer << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool help = std::find(args.begin(), args.end(), "--help") != args.end();
  if (args.empty() || help || args[0] == "-h") {
    std::cout << kUsage;
    return help || !args.empty() ? 0 : kUsageError;
  }
  std::string command = args[0];
  args.erase(args.begin());
  try {
    if (command == "install") return Install(args);
    if (command == "uninstall") return Uninstall(args);
    if (command == "guid") return Guid(args);
    if (command == "exempt" || command == "filter") return Exempt(args, command == "exempt");
    throw UsageError{"unknown command " + command};
  } catch (const UsageError& error) {
    std::cerr << "quorin7-setup: " << error.text << "\n" << kUsage;
    return kUsageError;
  }
}
