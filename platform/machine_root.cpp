#include "platform/machine_root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

// The installed package's machine root: machine-wide state in the system's place for it. It is
// the default only while it exists, so a machine without the package keeps per-user roots.
constexpr const char* kInstalledRoot = "/var/lib/quorin7";

// $XDG_STATE_HOME/quorin7, or ~/.local/state/quorin7.
std::filesystem::path UserStatePath() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
    return std::filesystem::path(state) / "quorin7";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : "/tmp";
  }
  return std::filesystem::path(home) / ".local" / "state" / "quorin7";
}

std::filesystem::path DefaultRoot() {
  std::error_code ec;
  if (std::filesystem::is_directory(kInstalledRoot, ec)) return kInstalledRoot;
  return UserStatePath() / "machine";
}

// Creates the directory (and its parents) with `mode` unless it exists.
const std::filesystem::path& Ensure(const std::filesystem::path& dir, std::filesystem::perms mode) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return dir;
  std::filesystem::create_directories(dir, ec);
  if (ec && !std::filesystem::is_directory(dir))
    throw std::runtime_error("cannot create machine directory " + dir.string() + ": " + ec.message());
  std::filesystem::permissions(dir, mode, ec);
  return dir;
}

// A folder of the root: owner-only in a private root, readable by all in a shared one.
std::filesystem::path EnsureInRoot(const std::filesystem::path& name) {
  using std::filesystem::perms;
  const perms shared = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
  return Ensure(MachineRoot() / name, MachineRootShared() ? shared : perms::owner_all);
}

// A private root given by QUORIN7_MACHINE keeps its runtime objects inside it; the installed root
// is shared by every user of the machine, so its runtime objects go per session.
bool PrivateRootGiven() {
  const char* env = std::getenv("QUORIN7_MACHINE");
  if (!env || !*env) return false;
  std::filesystem::path given = std::filesystem::path(env).lexically_normal();
  if (!given.has_filename()) given = given.parent_path();  // "/var/lib/quorin7/"
  return given != kInstalledRoot;
}

// $XDG_RUNTIME_DIR when it names a directory of this user: a variable carried into another
// user's process (sudo -E, su without -l) must not make that process put its objects there.
const char* SessionRuntimeBase() {
  const char* base = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (!base || base[0] != '/' || stat(base, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
    return nullptr;
  return base;
}

// Makes `dir` (whose parent exists) or takes it as it is, provided it is a directory of this user
// and no symbolic link; it is made owner-only. In a folder that others may write (/tmp) a folder
// of that name made by someone else is refused: objects and endpoints there would be theirs.
std::filesystem::path EnsureOwnFolder(const std::filesystem::path& dir) {
  struct stat st {};
  // Looked at first: it exists on every call but the first.
  if (lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT || (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) || lstat(dir.c_str(), &st) != 0)
      throw std::runtime_error("cannot create runtime folder " + dir.string() + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
    throw std::runtime_error("runtime folder " + dir.string() + " is not a directory of this user");
  if ((st.st_mode & 07777) != 0700) chmod(dir.c_str(), 0700);
  return dir;
}

}  // namespace

bool OthersMayEnter(const std::filesystem::path& folder) {
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) != 0;
}

std::filesystem::path MachineRootPath() {
  const char* env = std::getenv("QUORIN7_MACHINE");
  return env && *env ? std::filesystem::path(env) : DefaultRoot();
}

// A root made here is private; a shared root is made so by whoever installs it.
std::filesystem::path MachineRoot() { return Ensure(MachineRootPath(), std::filesystem::perms::owner_all); }

bool MachineRootShared() { return OthersMayEnter(MachineRootPath()); }

std::filesystem::path UserStateDirectory() { return Ensure(UserStatePath(), std::filesystem::perms::owner_all); }

std::filesystem::path WindowsDirectory() { return EnsureInRoot("Windows"); }

std::filesystem::path RunDirectory() {
  // Owner-only even in a root that others may enter: the folder is the endpoints' boundary.
  if (PrivateRootGiven()) return Ensure(MachineRoot() / "run", std::filesystem::perms::owner_all);
  if (const char* base = SessionRuntimeBase()) return EnsureOwnFolder(std::filesystem::path(base) / "quorin7");
  return EnsureOwnFolder("/tmp/quorin7-" + std::to_string(geteuid()));
}

}  // namespace platform
