#pragma once
// quorin7d: the system service that runs the control program of each filtered user's session.
// It runs as root, small: it makes folders, starts, watches and stops instances, and answers one
// question; everything that decides runs in the instances, as the service's own user.
//
// One epoll loop, one thread:
//   - the request socket <run base>/daemon.sock (0666): a client writes "session\n"; the peer's
//     uid (SO_PEERCRED, never the message) is looked at: "unfiltered" when the user is not
//     filtered (filtered_users.h), else the user's instance is started when there is none, and
//     the answer is "ready" or "starting" (platform/service_request.h). A client has 2 s to ask,
//     and a user at most 8 clients open at once;
//   - logind, when it runs (logind_sessions.h): an instance for every filtered user with a
//     session; the instance of a user whose last session ended is stopped. Without logind an
//     instance lives until the service stops;
//   - the guard beneath the programs (guard_launch.h, guard_rules.h): at start the kernel's rules
//     are loaded (they redirect the filtered users' web connections to the guard) and the guard is
//     started as the service's user with listening sockets bound here; a guard that ends is
//     started again like an instance, and while it is down the redirected connections are
//     refused. The guard names users whose control program it misses on a socket of its own, and
//     a filtered one's instance is started as for a request. The rules stay when the service
//     stops: only the guarded uninstall and the purge remove them;
//   - signals: SIGCHLD (an instance or the guard that ends on its own is started again after 1 s,
//     doubling up to 30 s while it keeps failing), SIGHUP (filtered users looked at again:
//     instances of users no longer filtered stop, and the rules are loaded again with the users
//     of now), SIGTERM/SIGINT (the guard and every instance get SIGTERM, SIGKILL after 5 s, the
//     session folders are removed).
// A lock on <run base>/quorin7d.pid keeps a second service from running on the same folders.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "daemon/filtered_users.h"
#include "daemon/instance_launch.h"
#include "daemon/logind_sessions.h"
#include "daemon/session_folders.h"
#include "platform/service_request.h"
#include "platform/unique_fd.h"

namespace service {

struct DaemonSettings {
  InstanceLaunch launch;  // everything but the user
  uid_t uid_min = kDefaultUidMin;
  std::filesystem::path guard;  // the guard's program
};

class ServiceDaemon {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ServiceDaemon(DaemonSettings settings) : settings_(std::move(settings)) {}
  ~ServiceDaemon();
  ServiceDaemon(const ServiceDaemon&) = delete;
  ServiceDaemon& operator=(const ServiceDaemon&) = delete;
  // Serves until SIGTERM or SIGINT, then stops. The exit code: 0, or 1 when it could not start.
  int Run();

 private:
  // A program the service keeps running, started again after a delay when it ends by itself.
  struct Restarts {
    Clock::time_point started{};
    Clock::time_point restart_at{};  // while waiting to be started again
    int quick_failures = 0;          // ends soon after a start, one after another
    // Counts an end now and sets when to start again; the delay.
    std::chrono::seconds Ended(Clock::time_point now);
  };
  struct Instance {
    pid_t pid = 0;
    Restarts restarts;
    Clock::time_point kill_at{};     // while stopping
    bool stopping = false;           // SIGTERM sent; not started again unless asked for meanwhile
    bool wanted_again = false;
    bool in_logind = false;          // started or seen for a logind session
  };
  struct Guard {
    pid_t pid = 0;
    Restarts restarts;
    platform::UniqueFd channel;  // the service's end
  };
  struct Client {
    platform::UniqueFd fd;
    uid_t uid = 0;
    std::string input;
    Clock::time_point deadline;
  };

  bool Open();
  void Watch(int fd);
  void OnSignals();
  void Accept();
  void Read(int fd);
  platform::SessionAnswer Answer(uid_t uid);
  bool Filtered(uid_t uid) const;
  void Start(uid_t uid, Instance& instance);
  void Stop(uid_t uid);
  void Reap();
  void Ended(uid_t uid, Instance& instance, int status);
  void LookAgain();
  void LoadRules();
  void StartGuard();
  void GuardEnded(int status);
  void OnGuardChannel();
  void FollowLogind();
  void DoWhatIsDue();
  int MillisecondsToNextDeadline() const;
  void Shutdown();

  DaemonSettings settings_;
  int epoll_fd_ = -1;
  int signal_fd_ = -1;
  int listen_fd_ = -1;
  int pid_fd_ = -1;  // holds the lock
  std::unique_ptr<LogindSessions> logind_;
  std::map<uid_t, Instance> instances_;
  std::map<int, Client> clients_;
  Guard guard_;
  // While accepting rests for want of descriptors: when to watch the listener again.
  std::optional<Clock::time_point> accept_again_at_;
  bool stopping_ = false;
};

}  // namespace service
