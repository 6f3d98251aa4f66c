#pragma once
// quorin7-setup's side of the system service quorin7d on the installed machine
// (docs/system-service.md): starting and stopping it, telling it that the filtered users changed,
// and reaching the control programs it runs.
#include <filesystem>
#include <optional>
#include <string>

namespace setup {

// The systemd unit of the package.
inline constexpr const char* kServiceUnit = "quorin7.service";
// Where the service's output goes when setup starts it itself.
inline constexpr const char* kDetachedLog = "/var/log/quorin7d.log";

// Whether systemd is the init system here (and systemctl can start units).
bool SystemdRuns();

// Enables and starts the service, restarting a running one so that its control programs read the
// settings afresh: with systemctl where systemd runs; elsewhere (containers, CI) `daemon` is
// started in the background, detached from setup, with its output appended to kDetachedLog, and
// setup says so. False, with the reason on stderr, when it does not come up.
bool StartService(const std::filesystem::path& daemon);
// Stops and disables the service, or ends the one started in the background (found by its pid
// file). Nothing running is no error.
void StopService();
// Removes the kernel rules that send the filtered users' web connections to the guard, with
// `daemon` --remove-rules (they outlive the service: only the uninstall and the purge end them).
// False when they could not be removed.
bool RemoveGuardRules(const std::filesystem::path& daemon);
// A running service looks at the filtered users again (SIGHUP).
void ReloadService();

// Posts the uninstall notice to the control program of every session the service runs.
void NotifyInstancesOfUninstall();
// The group password (GPW, enciphered as stored) that a control program of the service has kept
// in its own settings, read as the service's user; nothing when none has.
std::optional<std::string> InstancesGroupPassword();

}  // namespace setup
