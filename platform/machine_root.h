#pragma once
// The machine root: one directory that holds everything machine-wide (registry, socket-provider
// catalog, hosts redirections, the Windows directory). It plays the part of the whole machine, so
// tests that give each run its own root never share state.
//
// The root is QUORIN7_MACHINE when set, else /var/lib/quorin7 when that directory exists (the
// installed package makes it), else a per-user default ($XDG_STATE_HOME/quorin7/machine, or
// ~/.local/state/quorin7/machine). The environment is read on every call, and every directory
// is created (owner-only access) on first use. Thread-safe.
//
// Runtime objects (window endpoints, named events and semaphores, automation endpoints) belong to
// a session, not to the machine: see RunDirectory().
#include <filesystem>

namespace platform {

std::filesystem::path MachineRoot();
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
// created owner-only on first use.
std::filesystem::path UserStateDirectory();
// The Windows directory, "Windows/" under the root.
std::filesystem::path WindowsDirectory();

// The folder of the runtime objects of this session: window endpoints, named events and
// semaphores, automation endpoints. Whoever must find the session's control program (the socket
// layer, uictl, a second quorin7) resolves it the same way, so one control program runs per
// session.
//   - A private machine root given by QUORIN7_MACHINE (tests, the demo): "run/" under the root.
//   - Otherwise (the installed root, or the per-user default): "quorin7" under
//     $XDG_RUNTIME_DIR when that is a directory of this user, else /tmp/quorin7-<uid>.
// The folder is created owner-only; a folder at that place that is not this user's own directory
// (another user's, or a symbolic link) is refused with an exception rather than used.
std::filesystem::path RunDirectory();

}  // namespace platform
