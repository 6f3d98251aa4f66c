#include "platform/machine_root.h"

#include <atomic>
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

enum Mode : int { kFromEnvironment, kInstalled, kServing };

// The mode is set at start (or, in the socket layer, when it decides after a fork) and read by
// every thread; atomics keep it free of locks, which a fork could leave held.
std::atomic<int> current_mode{kFromEnvironment};
// Following the installed machine: whose session's folders.
std::atomic<uid_t> installed_user{0};

// Serving a session: set once by ServeSessionOf before `current_mode` becomes kServing.
struct ServedSession {
  uid_t user = 0;
  std::filesystem::path control;
  std::filesystem::path objects;
  std::filesystem::path state;
};
ServedSession& Served() {
  static auto* served = new ServedSession;
  return *served;
}

// A thread that asks for another user's session (SessionOnThisThread): its control folder.
thread_local const std::filesystem::path* thread_session = nullptr;

const char* Variable(const char* name) { return secure_getenv(name); }

// $XDG_STATE_HOME/quorin7, or ~/.local/state/quorin7.
std::filesystem::path UserStatePath() {
  if (const char* state = Variable("XDG_STATE_HOME"); state && *state)
    return std::filesystem::path(state) / "quorin7";
  const char* home = Variable("HOME");
  if (!home || !*home) {
    const passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : "/tmp";
  }
  return std::filesystem::path(home) / ".local" / "state" / "quorin7";
}

// The installed root is the default only while it exists, so a machine without the package
// keeps per-user roots.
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
  const char* env = Variable("QUORIN7_MACHINE");
  return current_mode == kFromEnvironment && env && *env && !IsInstalledRoot(env);
}

// $XDG_RUNTIME_DIR when it names a directory of this user: a variable carried into another
// user's process (sudo -E, su without -l) must not make that process put its objects there.
const char* SessionRuntimeBase() {
  const char* base = Variable("XDG_RUNTIME_DIR");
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

// The runtime folder of the user's own session (not a private root's).
std::filesystem::path SessionFolder() {
  if (const char* base = SessionRuntimeBase()) return EnsureOwnFolder(std::filesystem::path(base) / "quorin7");
  return EnsureOwnFolder("/tmp/quorin7-" + std::to_string(geteuid()));
}

struct stat Examine(const std::filesystem::path& folder) {
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0)
    throw std::runtime_error("service folder " + folder.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error("service folder " + folder.string() + " is not a directory");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    throw std::runtime_error("service folder " + folder.string() + " may be written by others");
  return st;
}

// <run base>/<user> after checking it and the run base: root's, written by nobody else.
std::filesystem::path TrustedSessionFolder(const std::filesystem::path& run_base, uid_t user) {
  const std::filesystem::path session = run_base / std::to_string(user);
  for (const auto& folder : {run_base, session})
    if (Examine(folder).st_uid != 0) throw std::runtime_error("service folder " + folder.string() + " is not root's");
  return session;
}

bool InstalledForUser() { return current_mode == kInstalled && installed_user != 0; }

}  // namespace

bool IsInstalledRoot(const std::filesystem::path& root) {
  std::filesystem::path normal = root.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  return normal == kInstalledRoot;
}

bool OthersMayEnter(const std::filesystem::path& folder) {
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) != 0;
}

std::filesystem::path MachineRootPath() {
  if (current_mode == kInstalled) return kInstalledRoot;
  const char* env = Variable("QUORIN7_MACHINE");
  return env && *env ? std::filesystem::path(env) : DefaultRoot();
}

// A root made here is private; a shared root is made so by whoever installs it.
std::filesystem::path MachineRoot() { return Ensure(MachineRootPath(), std::filesystem::perms::owner_all); }

bool MachineRootShared() { return OthersMayEnter(MachineRootPath()); }

std::filesystem::path UserStateDirectory() {
  if (current_mode == kServing) return Ensure(Served().state, std::filesystem::perms::owner_all);
  return Ensure(UserStatePath(), std::filesystem::perms::owner_all);
}

std::filesystem::path WindowsDirectory() { return EnsureInRoot("Windows"); }

std::filesystem::path RunDirectory() {
  if (thread_session) return *thread_session;
  if (current_mode == kServing) return Served().control;
  if (InstalledForUser()) return TrustedControlFolder(kServiceRunBase, installed_user);
  // Owner-only even in a root that others may enter: the folder is the endpoints' boundary.
  if (PrivateRootGiven()) return Ensure(MachineRoot() / "run", std::filesystem::perms::owner_all);
  return SessionFolder();
}

std::optional<ReadableRunDirectory> RunDirectoryToRead() {
  // A session's control folder of the service's (checked when it was chosen), or else one of this
  // user's own.
  const bool service_folder = thread_session || current_mode == kServing || InstalledForUser();
  std::filesystem::path folder;
  try {
    if (thread_session) folder = *thread_session;
    else if (current_mode == kServing) folder = Served().control;
    else if (InstalledForUser()) folder = TrustedControlFolder(kServiceRunBase, installed_user);
    else if (PrivateRootGiven()) folder = MachineRootPath() / "run";
    else if (const char* base = SessionRuntimeBase()) folder = std::filesystem::path(base) / "quorin7";
    else folder = "/tmp/quorin7-" + std::to_string(geteuid());
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::nullopt;
  if (!service_folder && st.st_uid != geteuid()) return std::nullopt;
  return ReadableRunDirectory{folder, st.st_uid};
}

bool RunDirectoryShared() { return thread_session || current_mode == kServing || InstalledForUser(); }

std::filesystem::path NamedObjectDirectory() {
  if (thread_session) return thread_session->parent_path() / "objects";
  if (current_mode == kServing) return Served().objects;
  if (InstalledForUser()) return TrustedSessionFolder(kServiceRunBase, installed_user) / "objects";
  return RunDirectory() / "objects";
}

std::string RunDirectorySetting() {
  if (thread_session) return "thread:" + thread_session->string();
  if (current_mode == kServing) return "serving";
  if (InstalledForUser()) return "installed:" + std::to_string(installed_user);
  std::string setting = current_mode == kInstalled ? "installed:0:" : "environment:";
  for (const char* name : {"QUORIN7_MACHINE", "XDG_RUNTIME_DIR"}) {
    const char* value = Variable(name);
    setting.append(value ? value : "").push_back('\0');
  }
  return setting;
}

void FollowInstalledMachine(std::optional<uid_t> user) {
  installed_user = user.value_or(geteuid());
  current_mode = kInstalled;
}

void FollowEnvironment() { current_mode = kFromEnvironment; }

bool FollowsInstalledMachine() { return current_mode == kInstalled; }

void ServeSessionOf(uid_t user) {
  auto base = [](const char* name, const char* fixed) {
    const char* value = Variable(name);
    return std::filesystem::path(value && *value ? value : fixed);
  };
  const std::filesystem::path run_base = base("QUORIN7_RUN_BASE", kServiceRunBase);
  const std::filesystem::path control = TrustedControlFolder(run_base, user);
  struct stat st {};
  if (stat(control.c_str(), &st) != 0 || st.st_uid != geteuid())
    throw std::runtime_error("only the service's user, the owner of " + control.string() +
                             ", may serve the session of user " + std::to_string(user));
  ServedSession& served = Served();
  served.user = user;
  served.control = control;
  served.objects = control.parent_path() / "objects";
  served.state = base("QUORIN7_STATE_BASE", kServiceStateBase) / std::to_string(user);
  current_mode = kServing;
}

uid_t SessionUserId() { return current_mode == kServing ? Served().user : getuid(); }

SessionOnThisThread::SessionOnThisThread(const std::filesystem::path& run_base, uid_t user)
    : control_(TrustedControlFolder(run_base, user)) {
  thread_session = &control_;
}

SessionOnThisThread::~SessionOnThisThread() { thread_session = nullptr; }

std::filesystem::path TrustedControlFolder(const std::filesystem::path& run_base, uid_t user) {
  const std::filesystem::path control = TrustedSessionFolder(run_base, user) / "control";
  const struct stat st = Examine(control);
  if (st.st_uid == 0 || st.st_uid == user)
    throw std::runtime_error("service folder " + control.string() + " is not the service's");
  return control;
}

std::optional<ServiceIdentity> InstalledService() {
  struct stat st {};
  if (lstat(kServiceStateBase, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid == 0) return std::nullopt;
  return ServiceIdentity{st.st_uid, st.st_gid};
}

}  // namespace platform
