#include "daemon/instance_launch.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace service {
namespace {

// Root's proxy settings (/etc/default/quorin7 through the unit's EnvironmentFile): the only part
// of the service's environment that an instance gets.
constexpr std::string_view kPassedOn[] = {"http_proxy", "https_proxy", "no_proxy"};

// Passed descriptors are first moved above the places they are put at, so that putting one at its
// place overwrites none still to be put. The guard gets the most: two listeners per port of its
// range and its channel to the service.
constexpr int kMostPassed = 128;
constexpr int kAbovePassed = STDERR_FILENO + 1 + kMostPassed;

// In the child between fork and exec: takes on the service's identity for good and becomes the
// program, or ends. Only calls what is safe after a fork.
[[noreturn]] void BecomeService(const ServiceAccount& account, const char* folder, char* const* argv, char* const* envp,
                                const std::vector<int>& passed, pid_t service) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal_number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) signal(signal_number, SIG_DFL);
  const int count = static_cast<int>(passed.size());
  int moved[kMostPassed];
  for (int i = 0; i < count; ++i)
    if (count > kMostPassed || (moved[i] = fcntl(passed[static_cast<std::size_t>(i)], F_DUPFD, kAbovePassed)) < 0)
      _exit(127);
  for (int i = 0; i < count; ++i)
    if (dup2(moved[i], STDERR_FILENO + 1 + i) < 0) _exit(127);
  const bool identity = setgroups(0, nullptr) == 0 && setresgid(account.gid, account.gid, account.gid) == 0 &&
                        setresuid(account.uid, account.uid, account.uid) == 0;
  // Set after the change of identity, which clears it; a service gone meanwhile is noticed.
  if (!identity || prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != service || chdir(folder) != 0) _exit(127);
  umask(022);
  closefrom(STDERR_FILENO + 1 + count);
  execve(argv[0], argv, envp);
  _exit(127);
}

}  // namespace

std::vector<std::string> InstanceEnvironment(const InstanceLaunch& launch, const char* const* own) {
  const std::string state = (launch.bases.state / std::to_string(launch.user)).string();
  std::vector<std::string> environment = {
      "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + state, "XDG_STATE_HOME=" + state, "QUORIN7_UI=session",
      "LANG=C.UTF-8",
  };
  for (const char* const* entry = own; entry && *entry; ++entry) {
    const std::string_view line = *entry;
    for (std::string_view name : kPassedOn)
      if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == '=')
        environment.emplace_back(line);
  }
  if (!launch.installed_bases) {
    environment.push_back("QUORIN7_RUN_BASE=" + launch.bases.run.string());
    environment.push_back("QUORIN7_STATE_BASE=" + launch.bases.state.string());
  }
  return environment;
}

pid_t StartInstance(const InstanceLaunch& launch, const char* const* own) {
  return SpawnAsService(launch.service, launch.bases.state / std::to_string(launch.user),
                        {launch.program.string(), "-nopreferences", "--session-of", std::to_string(launch.user)},
                        InstanceEnvironment(launch, own));
}

pid_t SpawnAsService(const ServiceAccount& service, const std::filesystem::path& folder, std::vector<std::string> args,
                     std::vector<std::string> environment, const std::vector<int>& passed) {
  // Everything the child needs is made before the fork.
  std::vector<char*> argv, envp;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (std::string& line : environment) envp.push_back(line.data());
  envp.push_back(nullptr);
  const std::string where = folder.string();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) BecomeService(service, where.c_str(), argv.data(), envp.data(), passed, parent);
  return pid;
}

}  // namespace service
