#pragma once
// The machine root: one directory that holds everything machine-wide (registry, socket-provider
// catalog, hosts redirections, the Windows directory and runtime objects). It plays the part of the
// whole machine, so tests that give each run its own root never share state.
//
// The root is QUORIN7_MACHINE when set, else /var/lib/quorin7 when that directory exists (the
// installed package makes it), else a per-user default ($XDG_STATE_HOME/quorin7/machine, or
// ~/.local/state/quorin7/machine). The environment is read on every call, and every directory
// is created (owner-only access) on first use. Thread-safe.
#include <filesystem>

namespace platform {

std::filesystem::path MachineRoot();
// The root's path as configured, without creating anything (for code that only looks whether
// something is there, such as the socket layer inside an arbitrary program).
std::filesystem::path MachineRootPath();
// The Windows directory, "Windows/" under the root.
std::filesystem::path WindowsDirectory();
// Runtime objects: window endpoints, named events and semaphores, automation endpoints.
std::filesystem::path RunDirectory();

}  // namespace platform
