#pragma once
// The machine root: one directory that holds everything machine-wide (registry, socket-provider
// catalog, hosts redirections, the Windows directory). It plays the part of the whole machine, so
// tests that give each run its own root never share state.
//
// The root is QUORIN7_MACHINE when set, else /var/lib/quorin7 when that directory exists (the
// installed package makes it), else a per-user default ($XDG_STATE_HOME/quorin7/machine, or
// ~/.local/state/quorin7/machine). The environment is read on every call (with secure_getenv, so
// a set-uid program ignores it), and every directory is created (owner-only access) on first use.
// Thread-safe.
//
// Runtime objects (window endpoints, named events and semaphores, automation endpoints) belong to
// a session, not to the machine: see RunDirectory().
//
// A process follows its environment unless it is pinned to one of the two modes of an installed
// machine, whose folders the system service makes (docs/system-service.md):
//   - following the installed machine (FollowInstalledMachine): the socket layer and the
//     programs of a user's session once the installed root's catalog holds the layer. No variable
//     changes where they look: the root is the installed one, and the runtime folder is the one
//     the service made for the user's session, trusted only as TrustedControlFolder checks it.
//   - serving a session (ServeSessionOf): the control program the service runs for a user.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The installed package's machine root.
inline constexpr const char* kInstalledRoot = "/var/lib/quorin7";
// The service's folders: one root-made folder per session user under the run base, and each
// instance's own state under the state base.
inline constexpr const char* kServiceRunBase = "/run/quorin7";
inline constexpr const char* kServiceStateBase = "/var/lib/quorin7/users";

std::filesystem::path MachineRoot();
// Whether `root` names the installed root ("/var/lib/quorin7/" included).
bool IsInstalledRoot(const std::filesystem::path& root);
// The root's path as configured, without creating anything (for code that only looks whether
// something is there, such as the socket layer inside an arbitrary program).
std::filesystem::path MachineRootPath();
// Whether the root is shared by the users of the machine: others may enter it (the installed
// package's root). Its owner writes it and everyone reads it; a user's own state goes to
// UserStateDirectory() instead.
bool MachineRootShared();
// Whether others than the owner may enter the folder.
bool OthersMayEnter(const std::filesystem::path& folder);
// The user's own state of the system: $XDG_STATE_HOME/quorin7, or ~/.local/state/quorin7;
// created owner-only on first use. Serving a session: that user's folder under the state base.
std::filesystem::path UserStateDirectory();
// The Windows directory, "Windows/" under the root.
std::filesystem::path WindowsDirectory();

// The folder of the runtime objects of this session: window endpoints, automation endpoints,
// registered messages. Whoever must find the session's control program (the socket layer,
// uictl, a second quorin7) resolves it the same way, so one control program runs per session.
//   - A private machine root given by QUORIN7_MACHINE (tests, the demo): "run/" under the root.
//   - Otherwise (the installed root, or the per-user default): "quorin7" under
//     $XDG_RUNTIME_DIR when that is a directory of this user, else /tmp/quorin7-<uid>.
// The folder is created owner-only; a folder at that place that is not this user's own directory
// (another user's, or a symbolic link) is refused with an exception rather than used.
//   - Following the installed machine, for a user other than root: the service's control folder
//     of the user's session, <run base>/<uid>/control, never created here and only read; an
//     exception when it is missing or not trusted. Root has no such session and keeps the
//     per-session folder above.
//   - Serving a session: that session's control folder, the process's own.
std::filesystem::path RunDirectory();
// The runtime folder RunDirectory() resolves to, for a process that only reads what another
// published there (the socket layer): nothing is created, and the folder is given only when it is
// trusted for what it holds, with the one owner whose files in it are believed. Following the
// installed machine (a user other than root), serving a session or asking one on this thread
// (SessionOnThisThread): the service's control folder after TrustedControlFolder's checks, owned
// by the service's user. Otherwise: a directory of
// this user, no symbolic link, that neither group nor others may write. Nothing when missing or
// not trusted.
struct ReadableRunDirectory {
  std::filesystem::path path;
  uid_t owner;
};
std::optional<ReadableRunDirectory> RunDirectoryToRead();
// Whether the runtime folder is shared with another user's programs (the service's control
// folder, 0755): what a process makes there must then be readable by them (files 0644, sockets
// 0666, each peer checked by its credentials).
bool RunDirectoryShared();
// The folder of the session's named events and semaphores (named_object.h): "objects" in the
// runtime folder of a private session. In the service's folders it lies beside the control
// folder, <run base>/<uid>/objects, owned by the session's user and writable by the service's
// group (2770), so that the layer in the user's programs and the control program of the session
// open the same events; made by the service, never created here.
std::filesystem::path NamedObjectDirectory();
// A text that differs whenever RunDirectory() or NamedObjectDirectory() may resolve differently,
// for caches of what was found there. Cheap: no file system access.
std::string RunDirectorySetting();

// Pins this process to the installed machine whatever its environment says (see above): the
// machine root is kInstalledRoot and, for `user` (default: this process's effective uid) other
// than root, the runtime folder is the service's control folder of that user's session. Root's
// quorin7-setup passes another user to reach that user's control program.
void FollowInstalledMachine(std::optional<uid_t> user = std::nullopt);
// Back to following the environment (the socket layer when the installed catalog lacks it).
void FollowEnvironment();
bool FollowsInstalledMachine();

// For the control program that the service runs for the session of `user` (quorin7
// --session-of): the runtime folder is <run base>/<user>/control, the named objects'
// <run base>/<user>/objects and UserStateDirectory() <state base>/<user>, with the bases
// QUORIN7_RUN_BASE and QUORIN7_STATE_BASE when set (the service passes them for tests, and an
// instance's environment is the service's alone), else kServiceRunBase and kServiceStateBase.
// Honoured only when this process runs as the owner of that control folder (the service's user,
// neither `user` nor root) and the folder is trusted; std::runtime_error says why otherwise and
// nothing changes.
void ServeSessionOf(uid_t user);
// The user whose session this process belongs to: `user` of ServeSessionOf, else the real uid.
uid_t SessionUserId();

// For a process that asks the control programs of many users' sessions, one question at a time
// per thread (the kernel guard, which runs as the service's user): while an object lives, the
// calling thread's RunDirectory() and NamedObjectDirectory() are those of `user`'s session under
// `run_base` (<run base>/<user>/control and <run base>/<user>/objects), RunDirectoryShared() is
// true and RunDirectorySetting() names that session; other threads are not affected. The chain is
// checked first (TrustedControlFolder): std::runtime_error says why it breaks, and nothing changes.
// Objects do not nest.
class SessionOnThisThread {
 public:
  SessionOnThisThread(const std::filesystem::path& run_base, uid_t user);
  ~SessionOnThisThread();
  SessionOnThisThread(const SessionOnThisThread&) = delete;
  SessionOnThisThread& operator=(const SessionOnThisThread&) = delete;

 private:
  std::filesystem::path control_;
};

// The service's control folder of `user`'s session, <run base>/<user>/control, after checking the
// chain of trust: the run base and <run base>/<user> are directories (no links) of root that
// neither group nor others may write, and the control folder is a directory, not writable by group
// or others, owned by a uid that is neither `user` nor root (the service's). Throws
// std::runtime_error naming the first break.
std::filesystem::path TrustedControlFolder(const std::filesystem::path& run_base, uid_t user);
// The service's user and group on the installed machine: the owner and group of
// kServiceStateBase (made by the package) when that is a directory not owned by root; nothing
// otherwise.
struct ServiceIdentity {
  uid_t uid;
  gid_t gid;
};
std::optional<ServiceIdentity> InstalledService();

}  // namespace platform
