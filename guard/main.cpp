// quorin7-guard: judges the web connections that the kernel's rules redirect from the filtered
// users' programs (guard_loop.h, docs/kernel-guard.md). Started by quorin7d as the service's user,
// with the listening sockets the service bound for it.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "guard/control_questions.h"
#include "guard/destination.h"
#include "guard/guard_loop.h"
#include "platform/machine_root.h"

namespace {

constexpr const char* kUsage =
    "usage: quorin7-guard --listen FD [--listen FD ...] [--daemon FD] [--run-base DIR]\n"
    "\n"
    "The internet filter's guard beneath the programs. quorin7d starts it as the service's user\n"
    "and hands it the listening sockets to which the kernel's rules (the nftables table\n"
    "inet quorin7) redirect the filtered users' web connections. It asks each connection's user's\n"
    "control program about the connection and its requests, as the socket layer does, and relays\n"
    "what is allowed.\n"
    "  --listen FD    an inherited listening socket (one for each port and address)\n"
    "  --daemon FD    where to tell the service of a user whose control program is not running\n"
    "  --run-base DIR the service's run folder with the users' session folders\n"
    "                 (default /run/quorin7)\n";

int Descriptor(const std::string& text) {
  std::size_t used = 0;
  const int fd = std::stoi(text, &used);
  if (used != text.size() || fd < 0 || fcntl(fd, F_GETFD) < 0) throw std::invalid_argument(text);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    std::cout << kUsage;
    return 0;
  }
  std::vector<platform::UniqueFd> listeners;
  int daemon_fd = -1;
  std::filesystem::path run_base = platform::kServiceRunBase;
  try {
    for (std::size_t i = 0; i < args.size(); i += 2) {
      if (i + 1 >= args.size()) throw std::invalid_argument(args[i]);
      if (args[i] == "--listen") {
        const int fd = Descriptor(args[i + 1]);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        listeners.emplace_back(fd);
      } else if (args[i] == "--daemon") {
        daemon_fd = Descriptor(args[i + 1]);
        fcntl(daemon_fd, F_SETFD, FD_CLOEXEC);
      } else if (args[i] == "--run-base") {
        run_base = args[i + 1];
      } else {
        throw std::invalid_argument(args[i]);
      }
    }
    if (listeners.empty()) throw std::invalid_argument("--listen");
  } catch (const std::exception& error) {
    std::cerr << "quorin7-guard: bad argument " << error.what() << "\n" << kUsage;
    return 2;
  }
  // Nobody of the users' may look into it; its peers' requests are in its memory.
  prctl(PR_SET_DUMPABLE, 0);
  signal(SIGPIPE, SIG_IGN);
  // Blocked before any thread starts, so that every thread leaves them to the signalfd.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  platform::UniqueFd stop_fd(signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC));
  guard::OwnerLookup owners;
  if (stop_fd.get() < 0 || !owners.ok()) {
    std::perror("quorin7-guard: cannot start");
    return 1;
  }
  guard::ControlQuestions questions(run_base, daemon_fd);
  guard::GuardLoop loop(std::move(listeners), questions,
                        [&owners](int fd) { return guard::IdentifyRedirected(fd, owners); }, stop_fd.get());
  std::cerr << "quorin7-guard: judging redirected connections" << std::endl;
  const bool served = loop.Run();
  // Ends at once: exchanges still waiting for a verdict need not be waited for, and the kernel
  // resets the connections the guard held.
  std::cerr << "quorin7-guard: stopped" << std::endl;
  std::_Exit(served ? 0 : 1);
}
