/*
 * Starts, stops and reloads the quorin7d service and reaches the control programs it runs. Where
 * systemd runs, this goes through systemctl. Elsewhere setup double-forks the daemon itself and
 * finds it again through its pid file, whose pid is trusted only while someone holds that file's
 * lock. Starting polls until the service answers a session request. Stopping waits for the lock to
 * go before it uses SIGKILL. The numeric folders under the run base name the served users, and a
 * child that has become the service's user reads the group password from each state folder.
 */
#include "setup/system_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iostream>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "control/service/settings_store.h"
#include "framework/core/find_window.h"
#include "framework/core/send_message.h"
#include "install/uninstall_hook.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/service_request.h"
#include "platform/unique_fd.h"
#include "protocol/wire.h"
#include "setup/run_program.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// This is how long StartDetachedService keeps asking the new service for a session before it gives
// up.
constexpr auto kComingUp = std::chrono::seconds(10);
// This is how long StopDetachedService waits after SIGTERM for the pid file's lock to be released
// before it sends SIGKILL.
constexpr auto kGoingDown = std::chrono::seconds(15);
// Root's proxy settings for the service, as the unit's EnvironmentFile reads them.
constexpr const char* kServiceDefaults = "/etc/default/quorin7";

fs::path PidFile() { return fs::path(platform::kServiceRunBase) / "quorin7d.pid"; }

// The pid of the service started in the background while it runs (holds its pid file's lock).
std::optional<pid_t> DetachedServicePid() {
  // O_NOFOLLOW refuses a pid file that is a symlink.
  platform::UniqueFd file(open(PidFile().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  // If the shared lock is granted, nobody holds the file's lock, so the pid inside is stale. Only
  // EWOULDBLOCK counts as running. The probe's own lock ends when the descriptor closes.
  if (file.get() < 0 || flock(file.get(), LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) return std::nullopt;
  char text[32] = {};
  const ssize_t got = read(file.get(), text, sizeof text - 1);
  pid_t pid = 0;
  // Rejecting pids up to 1 means kill never gets 0, a negative value or init, which would reach a
  // process group, every process or init itself.
  if (got <= 0 || std::from_chars(text, text + got, pid).ec != std::errc() || pid <= 1) return std::nullopt;
  return pid;
}

void StopDetachedService() {
  const std::optional<pid_t> pid = DetachedServicePid();
  if (!pid) return;
  kill(*pid, SIGTERM);
  // The loop polls every 100 ms. The lock going away is the sign that the process ended.
  const auto deadline = Clock::now() + kGoingDown;
  while (DetachedServicePid() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // SIGKILL goes to the pid read before SIGTERM, and only if the lock is still held after the
  // deadline.
  if (DetachedServicePid()) kill(*pid, SIGKILL);
}

// http_proxy, https_proxy and no_proxy of the service's defaults file (NAME=VALUE lines, the value
// optionally quoted), as NAME=VALUE.
std::vector<std::string> ServiceProxySettings() {
  std::vector<std::string> settings;
  std::ifstream file(kServiceDefaults);
  // A missing file gives an empty list. The name is compared whole, so lines such as export
  // http_proxy=x or a name with spaces are skipped.
  for (std::string line; std::getline(file, line);) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    // Only matching outer quotes are stripped: no_proxy='localhost' becomes no_proxy=localhost,
    // while a lone quote is kept.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (name == "http_proxy" || name == "https_proxy" || name == "no_proxy") settings.push_back(name + "=" + value);
  }
  return settings;
}

// Starts `daemon` detached from setup (its own session, no terminal); true once it answers.
bool StartDetachedService(const fs::path& daemon) {
  // The service gets a fixed, minimal environment instead of setup's own, plus only the proxy
  // settings from the defaults file.
  std::vector<std::string> environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"};
  for (std::string& setting : ServiceProxySettings()) environment.push_back(std::move(setting));
  std::vector<char*> envp;
  for (std::string& line : environment) envp.push_back(line.data());
  envp.push_back(nullptr);
  std::string program = daemon.string();
  char* argv[] = {program.data(), nullptr};
  const pid_t child = fork();
  if (child == 0) {
    // This is a double fork. The first child makes a new session and exits at once. The grandchild
    // runs the daemon, is not a session leader, so it cannot gain a controlling terminal, and is
    // not setup's child.
    if (setsid() < 0 || fork() != 0) _exit(0);
    const int input = open("/dev/null", O_RDONLY);
    const int log = open(kDetachedLog, O_WRONLY | O_CREAT | O_APPEND, 0640);
    // Any failed redirection or chdir ends the grandchild with 127 before exec, so the daemon
    // never runs with setup's terminal.
    if (input < 0 || log < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(log, STDOUT_FILENO) < 0 ||
        dup2(log, STDERR_FILENO) < 0 || chdir("/") != 0)
      _exit(127);
    // This closes every descriptor inherited from setup, keeping only the three standard ones.
    closefrom(STDERR_FILENO + 1);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  if (child < 0) return false;
  int status = 0;
  // Setup reaps only the short-lived first child. Whether the daemon came up is learned by asking
  // it below.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const auto deadline = Clock::now() + kComingUp;
  // The service is asked every 100 ms plus the time of each request, and the first answer within
  // kComingUp counts as success.
  while (Clock::now() < deadline) {
    if (platform::AskServiceForSession({}, 500)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The uids of the session folders the service made.
std::vector<uid_t> ServedUsers() {
  std::vector<uid_t> users;
  std::error_code error;
  // An unreadable run base gives no users, because the error is ignored.
  for (const auto& entry : fs::directory_iterator(platform::kServiceRunBase, error)) {
    const std::string name = entry.path().filename().string();
    uid_t uid = 0;
    const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), uid);
    // Only all-digit names that are directories count: "1000" does, while "1000x" or the pid file
    // does not.
    if (parsed == std::errc() && end == name.data() + name.size() && entry.is_directory(error)) users.push_back(uid);
  }
  return users;
}

// GPW of one instance's own settings, read in a child that has become the service's user: the
// service's stores are its own, which root should neither read as itself nor leave files in.
std::optional<std::string> GroupPasswordOf(const fs::path& state, const platform::ServiceIdentity& service) {
  // The pipe is O_CLOEXEC, and the parent closes its write end before reading. If the fork fails,
  // the read sees end-of-file at once and the result is nothing.
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    std::string value;
    platform::RegistryKey key;
    // Supplementary groups are dropped and the gid is set before the uid, because after setuid the
    // child could no longer change its groups. QUORIN7_MACHINE points the settings lookup at this
    // one state folder.
    if (setgroups(0, nullptr) == 0 && setgid(service.gid) == 0 && setuid(service.uid) == 0 &&
        setenv("QUORIN7_MACHINE", state.c_str(), 1) == 0 &&
        key.Open(control::kSettingsKey, platform::KEY_READ) == platform::ERROR_SUCCESS)
      key.QueryString("GPW", value);
    // When any step fails, the child writes an empty value, which the parent reads as "none here".
    const bool written = write(pipe_fds[1], value.data(), value.size()) == static_cast<ssize_t>(value.size());
    _exit(written ? 0 : 1);
  }
  close(pipe_fds[1]);
  std::string value;
  char chunk[256];
  // The loop reads until end-of-file and retries reads cut short by signals.
  for (ssize_t got; (got = read(pipe_fds[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    value.append(chunk, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  // An empty GPW cannot be told apart from a missing one, so both give nothing.
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

// The check is only whether /run/systemd/system exists.
bool SystemdRuns() { return access("/run/systemd/system", F_OK) == 0; }

bool StartService(const fs::path& daemon) {
  if (SystemdRuns()) {
    // An optional that is empty because systemctl could not be started is not equal to 0, so it
    // counts as failure. restart, unlike start, also makes a running service read its settings
    // again.
    const bool started = Run("systemctl", {"enable", "--quiet", kServiceUnit}) == 0 &&
                         Run("systemctl", {"restart", kServiceUnit}) == 0;
    if (!started) std::cerr << "quorin7-setup: systemctl could not enable and start " << kServiceUnit << "\n";
    else std::cout << "enabled and started " << kServiceUnit << "\n";
    return started;
  }
  // Any background service from an earlier start is ended first, so two never run together.
  StopDetachedService();
  if (!StartDetachedService(daemon)) {
    std::cerr << "quorin7-setup: " << daemon.string() << " did not come up; see " << kDetachedLog << "\n";
    return false;
  }
  std::cout << "systemd does not run here: started " << daemon.string() << " in the background (pid "
            << DetachedServicePid().value_or(0) << ", output in " << kDetachedLog
            << "); start it again the same way after a reboot\n";
  return true;
}

void StopService() {
  // The systemctl result is ignored. The pid-file stop then runs in both cases, which also ends a
  // background service started when systemd was not running.
  if (SystemdRuns()) Run("systemctl", {"disable", "--now", "--quiet", kServiceUnit});
  StopDetachedService();
}

bool RemoveGuardRules(const fs::path& daemon) {
  // Only exit code 0 is success. A daemon that cannot be started counts as failure.
  if (Run(daemon, {"--remove-rules"}) == 0) return true;
  std::cerr << "quorin7-setup: the kernel rules of the guard could not be removed (nft delete table inet quorin7)\n";
  return false;
}

void ReloadService() {
  if (SystemdRuns())
    Run("systemctl", {"try-reload-or-restart", kServiceUnit});
  else if (const std::optional<pid_t> pid = DetachedServicePid())
    kill(*pid, SIGHUP);
}

void NotifyInstancesOfUninstall() {
  // Each served user's installed machine is followed in turn, and the notice is posted to that
  // session's control window if one is found.
  for (uid_t user : ServedUsers()) {
    platform::FollowInstalledMachine(user);
    try {
      if (framework::HWND window = framework::FindWindow(protocol::kWindowTitle))
        framework::PostMessage(window, protocol::kMsgUninstallNotice, 0, 0);
    } catch (const std::exception&) {
      // That session's folder is not the service's (any more): nothing to tell there.
    }
  }
  // After the loop the root follows the environment again, whichever user was last.
  platform::FollowEnvironment();
}

std::optional<std::string> InstancesGroupPassword() {
  const std::optional<platform::ServiceIdentity> service = platform::InstalledService();
  if (!service) return std::nullopt;
  // A std::set tries the state folders in sorted path order. The first folder that holds a GPW
  // decides the result.
  std::set<fs::path> states;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(platform::kServiceStateBase, error))
    if (entry.is_directory(error)) states.insert(entry.path());
  for (const fs::path& state : states)
    if (auto value = GroupPasswordOf(state, *service)) return value;
  return std::nullopt;
}

}  // namespace setup
