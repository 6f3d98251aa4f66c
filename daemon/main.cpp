// quorin7d: the system service that runs the control program of each filtered user's session
// (service_daemon.h, docs/system-service.md).
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "daemon/guard_rules.h"
#include "daemon/service_daemon.h"
#include "platform/machine_root.h"

namespace {

// Printed on --help or -h with exit code 0, and to standard error after any usage error with exit
// code 2.
constexpr const char* kUsage =
    "usage: quorin7d [--run-base DIR] [--state-base DIR] [--service-user NAME] [--program PATH]\n"
    "                [--guard PATH]\n"
    "       quorin7d --remove-rules\n"
    "       quorin7d --help\n"
    "\n"
    "The internet filter's system service. Run as root (by the systemd unit quorin7.service, or by\n"
    "quorin7-setup where systemd does not run), it starts the control program of every filtered\n"
    "user's session as the service's own user, with a clean environment, keeps it running and\n"
    "stops it when the user's last session ends (with logind) or when the service stops. Sessions\n"
    "are learnt from logind where it runs, and from the request socket DIR/daemon.sock, where the\n"
    "socket layer and the session program ask for their user's control program.\n"
    "A user is filtered unless root, nobody, the service's user, below UID_MIN of /etc/login.defs,\n"
    "or a member of the group sudo or quorin7-exempt. SIGHUP looks at the users again.\n"
    "Beneath the programs it loads the nftables table inet quorin7, which redirects the filtered\n"
    "users' web connections (TCP ports 80, 443, 3128, 8000, 8080, 8443, 8888) to the guard on\n"
    "127.0.0.1 and ::1 ports 917-948 and refuses their QUIC (UDP 443) and DNS over TLS (853), and runs\n"
    "the guard quorin7-guard as the service's user, which judges those connections by the same\n"
    "control programs. The table stays when the service stops (the redirected connections are then\n"
    "refused); quorin7-setup uninstall (with --remove-rules, which removes the table and ends) and\n"
    "the package's purge remove it.\n"
    "\n"
    "For tests and operators (the defaults are the installed paths):\n"
    "  --run-base DIR      the run folder: request socket, pid file, a folder per session\n"
    "                      (default /run/quorin7; the socket layer looks only there)\n"
    "  --state-base DIR    the instances' own state, one folder per user\n"
    "                      (default /var/lib/quorin7/users)\n"
    "  --service-user NAME the user (and its group) the control programs run as (default quorin7)\n"
    "  --program PATH      the control program (default /usr/bin/quorin7)\n"
    "  --guard PATH        the guard (default quorin7-guard beside quorin7d)\n"
    "  --help              show this text and end\n";

// Thrown by Take and by the check for leftover arguments; caught once in main.
struct UsageError {
  std::string text;
};

// Removes the first `name` and the word after it from args and returns that word, whatever it is:
// `--program --guard` makes the program path "--guard". A second copy of an option stays in args
// and ends as an unknown argument.
std::optional<std::string> Take(std::vector<std::string>& args, const std::string& name) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) return std::nullopt;
  if (it + 1 == args.end()) throw UsageError{name + " needs a value"};
  std::string value = *(it + 1);
  args.erase(it, it + 2);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help is looked for before anything else, so it wins over unknown arguments and needs no root.
  if (std::find(args.begin(), args.end(), "--help") != args.end() || std::find(args.begin(), args.end(), "-h") != args.end()) {
    std::cout << kUsage;
    return 0;
  }
  // --remove-rules counts only when alone; beside other arguments it is left in args and rejected
  // as unknown.
  if (args.size() == 1 && args.front() == "--remove-rules") {
    std::string error;
    if (service::RunNft(service::RemovalScript(), error)) return 0;
    std::cerr << "quorin7d: cannot remove the rules: " << error << "\n";
    return 1;
  }
  service::DaemonSettings settings;
  std::string service_user = "quorin7";
  try {
    const auto run = Take(args, "--run-base");
    const auto state = Take(args, "--state-base");
    settings.launch.bases.run = run.value_or(platform::kServiceRunBase);
    settings.launch.bases.state = state.value_or(platform::kServiceStateBase);
    // Giving either base makes installed_bases false, so the instances' environment then names
    // both bases.
    settings.launch.installed_bases = !run && !state;
    settings.launch.program = Take(args, "--program").value_or("/usr/bin/quorin7");
    service_user = Take(args, "--service-user").value_or(service_user);
    // The default guard path comes from the running binary's own location, so a service started
    // from a build folder runs the guard built beside it.
    settings.guard = Take(args, "--guard").value_or(
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quorin7-guard").string());
    if (!args.empty()) throw UsageError{"unknown argument " + args.front()};
  } catch (const UsageError& error) {
    std::cerr << "quorin7d: " << error.text << "\n" << kUsage;
    return 2;
  }
  // Checked after parsing, so a usage error exits with 2 even for a user other than root.
  if (geteuid() != 0) {
    std::cerr << "quorin7d: must run as root\n";
    return 1;
  }
  const passwd* account = getpwnam(service_user.c_str());
  // An account with uid 0 is refused like a missing one, so the control programs never run as
  // root.
  if (!account || account->pw_uid == 0) {
    std::cerr << "quorin7d: no service user " << service_user << " (the package's postinst makes quorin7)\n";
    return 1;
  }
  // Only the account's uid and primary gid are kept; its supplementary groups are not used.
  settings.launch.service = {account->pw_uid, account->pw_gid};
  // Read once at start; SIGHUP judges users against this same value.
  settings.uid_min = service::SystemUidMin();
  service::ServiceDaemon service_daemon(std::move(settings));
  return service_daemon.Run();
}
