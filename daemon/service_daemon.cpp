/*
 * Runs the service as one thread around one epoll set: Open takes the pid-file lock, routes the
 * handled signals to a signalfd, binds the request socket, loads the rules and starts the guard
 * and the logind watch. Run then dispatches each ready descriptor and calls DoWhatIsDue, whose
 * pending times bound the next wait. Instances sit in instances_ by uid; requests, logind and the
 * guard channel reach them through Answer, FollowLogind and Stop, and Reap chooses between a
 * delayed restart, an immediate one and removal.
 */
#include "daemon/service_daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>
#include <vector>

#include "daemon/guard_launch.h"
#include "daemon/guard_rules.h"
#include "framework/core/accept_rest.h"

extern char** environ;

namespace service {
namespace {

constexpr auto kFirstRestartDelay = std::chrono::seconds(1);
constexpr auto kLongestRestartDelay = std::chrono::seconds(30);
// An instance that ran this long before it ended counts as having worked.
constexpr auto kStableRun = std::chrono::seconds(30);
constexpr auto kStopGrace = std::chrono::seconds(5);
constexpr auto kClientTime = std::chrono::seconds(2);
// "session\n" and a little more; anything longer is not a request.
constexpr std::size_t kMaxRequest = 64;
constexpr const char* kPidFileName = "quorin7d.pid";
constexpr long kMaxClientsPerUser = 8;

void Say(const std::string& line) { std::cerr << "quorin7d: " << line << std::endl; }

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

void CloseIfOpen(int fd) {
  if (fd >= 0) close(fd);
}

// The guard holds two sockets and two pipes per connection it relays: its descriptors go as high
// as the system lets them (the unit's LimitNOFILE; elsewhere what root may raise its limit to).
void RaiseDescriptorLimit() {
  // Asks for 1048576 as both limits when the hard limit is lower; if that is refused, or the hard
  // limit is already at least that, the soft limit is lifted to the hard one: an unraisable hard
  // limit of 4096 leaves 4096 for both.
  constexpr rlim_t kWanted = 1048576;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_max < kWanted) {
    rlimit raised{kWanted, kWanted};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
  }
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

// A run shorter than kStableRun adds one to quick_failures, a longer one resets it to 1; the delay
// is 1 s doubled once per earlier quick failure, capped at 30 s, so failures 1 to 6 in a row wait
// 1, 2, 4, 8, 16 and 30 s.
std::chrono::seconds ServiceDaemon::Restarts::Ended(Clock::time_point now) {
  quick_failures = now - started < kStableRun ? quick_failures + 1 : 1;
  auto delay = std::chrono::seconds(kFirstRestartDelay);
  for (int i = 1; i < quick_failures && delay < kLongestRestartDelay; ++i) delay *= 2;
  delay = std::min<std::chrono::seconds>(delay, kLongestRestartDelay);
  restart_at = now + delay;
  return delay;
}

ServiceDaemon::~ServiceDaemon() {
  clients_.clear();
  for (int fd : {listen_fd_, signal_fd_, epoll_fd_, pid_fd_}) CloseIfOpen(fd);
}

int ServiceDaemon::Run() {
  if (!Open()) return 1;
  Say("serving " + (settings_.launch.bases.run / platform::kServiceSocketName).string() +
      (logind_ ? ", following logind's sessions" : ", without logind: instances start on request"));
  while (!stopping_) {
    epoll_event events[16];
    // At most 16 events per wait; level-triggered descriptors still ready show up again on the
    // next wait.
    const int count = epoll_wait(epoll_fd_, events, 16, MillisecondsToNextDeadline());
    if (count < 0 && errno != EINTR) {
      Say(std::string("epoll_wait: ") + std::strerror(errno));
      break;
    }
    // Once a stop signal is read the rest of the batch is skipped; an event for a client erased
    // earlier in the batch finds nothing in Read.
    for (int i = 0; i < count && !stopping_; ++i) {
      const int fd = events[i].data.fd;
      if (fd == signal_fd_) {
        OnSignals();
      } else if (fd == listen_fd_) {
        Accept();
      } else if (fd == guard_.channel.get()) {
        OnGuardChannel();
      } else if (logind_ && fd == logind_->fd()) {
        logind_->Flush();
        FollowLogind();
      } else {
        Read(fd);
      }
    }
    // Runs after every wake-up, including timeouts (count 0) and EINTR, since deadlines act only
    // here.
    DoWhatIsDue();
  }
  Shutdown();
  return 0;
}

bool ServiceDaemon::Open() {
  const FolderBases& bases = settings_.launch.bases;
  sigset_t handled;
  sigemptyset(&handled);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&handled, signal_number);
  // Blocked before anything is forked, so these signals queue for the signalfd made below instead
  // of taking their default actions, and no SIGCHLD of the guard is lost.
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  signal(SIGPIPE, SIG_IGN);
  try {
    PrepareServiceFolders(bases, settings_.launch.service);
  } catch (const std::exception& error) {
    Say(error.what());
    return false;
  }
  const std::filesystem::path pid_path = bases.run / kPidFileName;
  pid_fd_ = open(pid_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  // The exclusive lock lasts as long as pid_fd_ stays open; EWOULDBLOCK means another process
  // holds it, and O_NOFOLLOW makes open fail on a symbolic link.
  if (pid_fd_ < 0 || flock(pid_fd_, LOCK_EX | LOCK_NB) != 0) {
    Say(errno == EWOULDBLOCK ? "another quorin7d serves " + bases.run.string()
                             : "cannot open " + pid_path.string() + ": " + std::strerror(errno));
    return false;
  }
  // Written only once the lock is held, so a second service never overwrites it; a failed write is
  // reported but not fatal.
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(pid_fd_, 0) != 0 || write(pid_fd_, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size()))
    Say("cannot write " + pid_path.string());

  const std::string socket_path = (bases.run / platform::kServiceSocketName).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) {
    Say("socket path too long: " + socket_path);
    return false;
  }
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  // Done only after the lock is held, so the socket removed is never one a running service still
  // serves.
  unlink(socket_path.c_str());
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  signal_fd_ = signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (epoll_fd_ < 0 || signal_fd_ < 0 || listen_fd_ < 0 ||
      bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      chmod(socket_path.c_str(), 0666) != 0 || listen(listen_fd_, SOMAXCONN) != 0) {
    Say("cannot serve " + socket_path + ": " + std::strerror(errno));
    return false;
  }
  Watch(signal_fd_);
  Watch(listen_fd_);
  // Before StartGuard, so the guard inherits the raised limit.
  RaiseDescriptorLimit();
  LoadRules();
  StartGuard();
  // Last: FollowLogind starts instances at once for the sessions already open.
  logind_ = LogindSessions::WatchIfRunning();
  if (logind_) {
    Watch(logind_->fd());
    FollowLogind();
  }
  return true;
}

void ServiceDaemon::Watch(int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
}

// Drains every queued signal; several SIGCHLD may arrive as one, so Reap collects all ended
// children. SIGTERM or SIGINT returns at once, leaving later signals for Shutdown's drain.
void ServiceDaemon::OnSignals() {
  signalfd_siginfo info{};
  while (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    switch (info.ssi_signo) {
      case SIGCHLD:
        Reap();
        break;
      case SIGHUP:
        LookAgain();
        break;
      default:
        Say(std::string("stopping on ") + strsignal(static_cast<int>(info.ssi_signo)));
        stopping_ = true;
        return;
    }
  }
}

void ServiceDaemon::Accept() {
  for (;;) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: the listener is left unwatched for a while rather than woken for
      // the waiting client again and again (framework/core/accept_rest.h).
      if (framework::AcceptMustRest(errno)) {
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
        accept_again_at_ = Clock::now() + framework::kAcceptRest;
      }
      return;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    const auto open_of_peer = [&] {
      return std::count_if(clients_.begin(), clients_.end(), [&](const auto& entry) { return entry.second.uid == peer.uid; });
    };
    // A user who opens connections and says nothing holds at most a few: the others' requests go on.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || open_of_peer() >= kMaxClientsPerUser) {
      close(fd);
      continue;
    }
    // Its deadline is 2 s from now; DoWhatIsDue drops it unanswered if no full line came by then.
    clients_.try_emplace(fd, Client{platform::UniqueFd(fd), peer.uid, {}, Clock::now() + kClientTime});
    Watch(fd);
  }
}

// One recv of up to 64 bytes per readiness, appended to input. Only a first line equal to the
// request, newline included, is answered; end of file, an error, or 64 bytes without a newline
// close with no answer, and bytes after the first newline are ignored. E.g. "sess" then "ion" plus
// newline answers on the second call.
void ServiceDaemon::Read(int fd) {
  auto it = clients_.find(fd);
  if (it == clients_.end()) return;
  Client& client = it->second;
  char chunk[kMaxRequest];
  const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (got > 0) client.input.append(chunk, static_cast<std::size_t>(got));
  const std::size_t newline = client.input.find('\n');
  if (newline == std::string::npos && got > 0 && client.input.size() < kMaxRequest) return;
  // A whole line, or the client gave up or sent too much: either way it is done with.
  if (newline != std::string::npos && client.input.compare(0, newline + 1, platform::kSessionRequest) == 0) {
    const std::string answer = std::string(platform::SessionAnswerWord(Answer(client.uid))) + "\n";
    [[maybe_unused]] const ssize_t sent = send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  clients_.erase(it);  // closes it, which takes it out of the epoll set
}

bool ServiceDaemon::Filtered(uid_t uid) const {
  // The account is looked up on each call, so every request sees it as it is now.
  return IsFilteredUser(AccountOfSystem(uid), {settings_.uid_min, settings_.launch.service.uid});
}

// Unfiltered users get no entry. For a filtered one: a stopping instance is marked wanted_again so
// Reap starts it again, a running one is ready once SessionFolderExists, and a new entry is
// started.
platform::SessionAnswer ServiceDaemon::Answer(uid_t uid) {
  if (!Filtered(uid)) return platform::SessionAnswer::kUnfiltered;
  auto [it, added] = instances_.try_emplace(uid);
  Instance& instance = it->second;
  if (instance.stopping) {
    instance.wanted_again = true;
    return platform::SessionAnswer::kStarting;
  }
  if (instance.pid > 0)
    return SessionFolderExists(settings_.launch.bases, uid) ? platform::SessionAnswer::kReady
                                                            : platform::SessionAnswer::kStarting;
  // An instance waiting to be started again after a failure keeps waiting.
  if (added) Start(uid, instance);
  return platform::SessionAnswer::kStarting;
}

// Resets started, which Restarts::Ended compares with kStableRun. A folder or fork failure leaves
// pid 0 and goes through Ended with status -1, which schedules a quiet retry after the backoff
// delay.
void ServiceDaemon::Start(uid_t uid, Instance& instance) {
  InstanceLaunch launch = settings_.launch;
  launch.user = uid;
  instance.restarts.started = Clock::now();
  instance.stopping = instance.wanted_again = false;
  try {
    PrepareSessionFolders(launch.bases, launch.service, uid);
    instance.pid = StartInstance(launch, environ);
    if (instance.pid < 0) throw std::system_error(errno, std::generic_category(), "cannot fork");
  } catch (const std::exception& error) {
    Say("cannot start the control program of user " + std::to_string(uid) + ": " + error.what());
    instance.pid = 0;
    Ended(uid, instance, -1);
    return;
  }
  Say("started the control program of user " + std::to_string(uid) + " (pid " + std::to_string(instance.pid) + ")");
}

// A user whose program is not running (waiting for a restart) loses entry and folders at once; a
// running one gets SIGTERM and stays until Reap, with SIGKILL due after kStopGrace. A second Stop
// while stopping does nothing.
void ServiceDaemon::Stop(uid_t uid) {
  auto it = instances_.find(uid);
  if (it == instances_.end()) return;
  Instance& instance = it->second;
  if (instance.pid <= 0) {
    RemoveSessionFolders(settings_.launch.bases, uid);
    instances_.erase(it);
    return;
  }
  if (instance.stopping) return;
  Say("stopping the control program of user " + std::to_string(uid));
  kill(instance.pid, SIGTERM);
  instance.stopping = true;
  instance.wanted_again = false;
  instance.in_logind = false;
  instance.kill_at = Clock::now() + kStopGrace;
}

// Collects ended children until waitpid reports none left (0 or -1); a pid that is neither the
// guard nor an instance is just reaped.
void ServiceDaemon::Reap() {
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    if (pid == guard_.pid) {
      if (stopping_) guard_.pid = 0;
      else GuardEnded(status);
      continue;
    }
    for (auto it = instances_.begin(); it != instances_.end(); ++it) {
      Instance& instance = it->second;
      if (instance.pid != pid) continue;
      instance.pid = 0;
      // An unasked end goes to the backoff in Ended; a stopped instance asked for again meanwhile
      // starts at once unless the service itself stops; otherwise folders and entry go. Breaking
      // right after the erase keeps the erased iterator unused.
      if (!instance.stopping) {
        Ended(it->first, instance, status);
      } else if (instance.wanted_again && !stopping_) {
        Start(it->first, instance);
      } else {
        RemoveSessionFolders(settings_.launch.bases, it->first);
        instances_.erase(it);
      }
      break;
    }
  }
}

// The instance ended by itself (or could not start, status -1): started again after a delay that
// doubles while it keeps ending soon after its start.
void ServiceDaemon::Ended(uid_t uid, Instance& instance, int status) {
  const auto delay = instance.restarts.Ended(Clock::now());
  if (status != -1)
    Say("the control program of user " + std::to_string(uid) + " ended (" + Describe(status) + "); starting it again in " +
        std::to_string(delay.count()) + " s");
}

// SIGHUP: a user taken out of the filter (quorin7-setup exempt) keeps no instance.
void ServiceDaemon::LookAgain() {
  // Collected first because Stop may erase entries of instances_. FollowLogind then starts
  // instances for logind users who became filtered, and the rules are rebuilt from the current
  // accounts.
  std::vector<uid_t> unfiltered;
  for (const auto& [uid, instance] : instances_)
    if (!Filtered(uid)) unfiltered.push_back(uid);
  for (uid_t uid : unfiltered) Stop(uid);
  if (logind_) FollowLogind();
  LoadRules();
}

void ServiceDaemon::LoadRules() {
  const FilterPolicy policy{settings_.uid_min, settings_.launch.service.uid};
  const GuardRules rules{settings_.uid_min, UnfilteredUids(AccountsOfSystem(), policy), kGuardPorts};
  std::string error;
  if (RunNft(RulesScript(rules), error))
    Say(std::string("loaded the rules (table ") + kRulesFamily + " " + kRulesName + ")");
  else
    Say("cannot load the rules that send the filtered users' web connections to the guard: " + error);
}

void ServiceDaemon::StartGuard() {
  guard_.restarts.started = Clock::now();
  std::vector<platform::UniqueFd> listeners = BindGuardListeners(kGuardPorts);
  int pair[2];
  // A nonblocking datagram pair: the guard gets pair[1], and the service keeps pair[0] as its
  // channel, watched only after a successful start.
  if (listeners.empty() || socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
    Say("cannot start the guard: cannot serve ports " + std::to_string(kGuardPorts.first) + "-" +
        std::to_string(kGuardPorts.last) + ": " + std::strerror(errno));
    return GuardEnded(-1);
  }
  platform::UniqueFd theirs(pair[1]);
  guard_.channel.reset(pair[0]);
  guard_.pid = service::StartGuard({settings_.guard, settings_.launch.bases, settings_.launch.service},
                                   listeners, theirs.get());
  if (guard_.pid < 0) {
    Say(std::string("cannot start the guard: ") + std::strerror(errno));
    guard_.pid = 0;
    guard_.channel.reset();
    return GuardEnded(-1);
  }
  Watch(guard_.channel.get());
}

// Started again like an instance; meanwhile nothing listens where the rules send the connections.
void ServiceDaemon::GuardEnded(int status) {
  guard_.pid = 0;
  guard_.channel.reset();  // closing it takes it out of the epoll set
  const auto delay = guard_.restarts.Ended(Clock::now());
  if (status != -1) Say("the guard ended (" + Describe(status) + "); starting it again in " + std::to_string(delay.count()) + " s");
}

// Lines with the uid of a user whose control program the guard missed.
void ServiceDaemon::OnGuardChannel() {
  char line[32];
  // Each recv takes one datagram, of which at most 31 bytes are kept; the loop ends at EAGAIN or
  // an empty datagram, leaving any others for the next wake-up. "1000", with or without a newline,
  // reaches Answer(1000); "12x", an empty number or 4294967295 is ignored.
  for (ssize_t got; (got = recv(guard_.channel.get(), line, sizeof line - 1, 0)) > 0;) {
    line[got] = '\0';
    char* end = nullptr;
    errno = 0;
    const unsigned long uid = std::strtoul(line, &end, 10);
    if (errno == 0 && end != line && (*end == '\n' || *end == '\0') && uid <= 0xFFFFFFFEul)
      Answer(static_cast<uid_t>(uid));
  }
}

void ServiceDaemon::FollowLogind() {
  // Every filtered user with a session gets an entry marked in_logind, started when new; only
  // in_logind entries are stopped when their user leaves logind's set, so instances begun by
  // requests alone stay. Ends are collected first because Stop may erase entries.
  const std::set<uid_t> users = logind_->UsersWithSessions();
  for (uid_t uid : users) {
    if (!Filtered(uid)) continue;
    auto [it, added] = instances_.try_emplace(uid);
    it->second.in_logind = true;
    if (added) Start(uid, it->second);
  }
  std::vector<uid_t> ended;
  for (const auto& [uid, instance] : instances_)
    if (instance.in_logind && !users.count(uid)) ended.push_back(uid);
  for (uid_t uid : ended) Stop(uid);
}

void ServiceDaemon::DoWhatIsDue() {
  // Restart times passed start the guard or waiting instances, a stopping instance past kill_at
  // gets one SIGKILL, and clients past their deadline are dropped unanswered. Start never erases
  // entries, so this loop's iterator stays valid.
  const auto now = Clock::now();
  if (guard_.pid == 0 && guard_.restarts.restart_at <= now) StartGuard();
  for (auto& [uid, instance] : instances_) {
    if (instance.pid == 0 && !instance.stopping && instance.restarts.restart_at <= now) Start(uid, instance);
    if (instance.pid > 0 && instance.stopping && instance.kill_at <= now) {
      kill(instance.pid, SIGKILL);
      instance.kill_at = Clock::time_point::max();  // reaped soon; nothing more to do by the clock
    }
  }
  for (auto it = clients_.begin(); it != clients_.end();)
    it = it->second.deadline <= now ? clients_.erase(it) : std::next(it);
  if (accept_again_at_ && *accept_again_at_ <= now) {
    accept_again_at_.reset();
    Watch(listen_fd_);
  }
}

// Considers the same times DoWhatIsDue acts on; with none it returns -1, waiting without end.
// Rounding up avoids waking early: 1.2 ms left gives 2, a past time gives 0, and every wait is
// capped at 60 s, as for kill_at's maximum after SIGKILL.
int ServiceDaemon::MillisecondsToNextDeadline() const {
  std::optional<Clock::time_point> next;
  auto consider = [&next](Clock::time_point at) { next = next ? std::min(*next, at) : at; };
  if (guard_.pid == 0) consider(guard_.restarts.restart_at);
  for (const auto& [uid, instance] : instances_) {
    if (instance.pid == 0 && !instance.stopping) consider(instance.restarts.restart_at);
    if (instance.pid > 0 && instance.stopping) consider(instance.kill_at);
  }
  for (const auto& [fd, client] : clients_) consider(client.deadline);
  if (accept_again_at_) consider(*accept_again_at_);
  if (!next) return -1;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(wait, 0, 60000));
}

void ServiceDaemon::Shutdown() {
  close(listen_fd_);
  listen_fd_ = -1;
  unlink((settings_.launch.bases.run / platform::kServiceSocketName).c_str());
  clients_.clear();
  if (guard_.pid > 0) kill(guard_.pid, SIGTERM);
  for (auto& [uid, instance] : instances_) {
    // With wanted_again cleared and stopping_ set, Reap removes each ended instance instead of
    // starting it; instances waiting for a restart are not running and are cleared at the end.
    instance.wanted_again = false;
    if (instance.pid > 0) Stop(uid);
  }
  // Instances end within the grace or are killed; each reaped one takes its folders with it.
  const auto deadline = Clock::now() + kStopGrace;
  bool killed = false;
  // Waits until the guard and every instance are reaped: after kStopGrace one SIGKILL goes to each
  // left, and each round sleeps up to 100 ms on the signalfd and drains it, since SIGCHLD only
  // serves as a wake-up here.
  for (;;) {
    Reap();
    const bool running = guard_.pid > 0 || std::any_of(instances_.begin(), instances_.end(),
                                                        [](const auto& entry) { return entry.second.pid > 0; });
    if (!running) break;
    if (Clock::now() >= deadline && !killed) {
      if (guard_.pid > 0) kill(guard_.pid, SIGKILL);
      for (const auto& [uid, instance] : instances_)
        if (instance.pid > 0) kill(instance.pid, SIGKILL);
      killed = true;
    }
    signalfd_siginfo info{};
    pollfd wait{signal_fd_, POLLIN, 0};
    poll(&wait, 1, 100);
    while (read(signal_fd_, &info, sizeof info) > 0) {
    }
  }
  // Entries still here are not running; their folders go too. The pid file is unlinked last, while
  // the lock stays until the destructor closes pid_fd_.
  for (const auto& [uid, instance] : instances_) RemoveSessionFolders(settings_.launch.bases, uid);
  instances_.clear();
  unlink((settings_.launch.bases.run / kPidFileName).c_str());
  Say("stopped");
}

}  // namespace service
