// quorin7d as a real process on private folders (--run-base, --state-base), with throwaway users
// made here and a probe in place of the control program (--program): who gets an instance, what
// an instance is given, supervision, and the stop. Needs root (users, identities, folders). The
// exempt group is the package test's to try: this test leaves the machine's groups alone.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/filtered_users.h"
#include "daemon/guard_rules.h"
#include "platform/service_request.h"
#include "platform/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/network_namespace.h"
#include "tests/support/scoped_environment.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::RunProgram;
using testing_support::WaitUntil;

// The child's exit codes for an answer, or for none.
constexpr int kNoAnswer = 1;
// The ask child exits with kAnswerBase plus the answer's numeric value, so an answer whose value
// is 2 exits 12 and Ask subtracts 10 to get it back; 1 means no answer and 2 that the child could
// not become the user, both below the base.
constexpr int kAnswerBase = 10;

// Drops supplementary groups and sets the gid while still root, since after setuid the process
// could no longer change them; fails if the uid has no passwd entry or any call fails.
bool BecomeUser(uid_t uid) {
  const passwd* account = getpwuid(uid);
  return account && setgroups(0, nullptr) == 0 && setgid(account->pw_gid) == 0 && setuid(uid) == 0;
}

// args: uid, socket, time-out in ms.
static testing_support::ChildRegistration ask("ask", [](const std::vector<std::string>& args) {
  if (!BecomeUser(static_cast<uid_t>(std::stoul(args.at(0))))) return 2;
  // The request goes out after the switch, so the service sees the switched uid as its peer; the
  // time-out comes in milliseconds from args.at(2).
  const auto answer = platform::AskServiceForSession(args.at(1), std::stoi(args.at(2)));
  return answer ? kAnswerBase + static_cast<int>(*answer) : kNoAnswer;
});

// args: uid, program, its arguments; the environment is the test's.
static testing_support::ChildRegistration run_as("run-as", [](const std::vector<std::string>& args) {
  if (!BecomeUser(static_cast<uid_t>(std::stoul(args.at(0))))) return 2;
  std::vector<char*> argv;
  // args[1] is both the path execv runs and the new program's argv[0]; the strings stay alive
  // until execv replaces the process.
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // Reached only if execv fails.
  return 127;
});

// Empty when the name has no passwd entry, which SetUp uses to spot a useradd that failed.
std::optional<uid_t> UidOf(const std::string& name) {
  const passwd* account = getpwnam(name.c_str());
  return account ? std::optional<uid_t>(account->pw_uid) : std::nullopt;
}

// A probe's report: its lines by kind.
struct Probe {
  pid_t pid = 0;
  std::multimap<std::string, std::string> lines;
  // Gives one kind's values in the order the lines were read, since a multimap keeps equal keys in
  // insertion order; empty when the kind never appeared.
  std::vector<std::string> All(const std::string& kind) const {
    std::vector<std::string> values;
    auto [from, to] = lines.equal_range(kind);
    for (auto it = from; it != to; ++it) values.push_back(it->second);
    return values;
  }
};

class ServiceDaemonTest : public ::testing::Test {
 protected:
  // Makes three throwaway users once per suite, named with this process's pid so runs do not
  // clash: a system user with a group of its own for the service, an ordinary user to be filtered
  // and a member of sudo; without root nothing is made and SetUp skips each test.
  static void SetUpTestSuite() {
    if (geteuid() != 0) return;
    const std::string suffix = std::to_string(getpid());
    service_user_ = "q7s" + suffix;
    kid_ = "q7k" + suffix;
    admin_ = "q7a" + suffix;
    RunProgram("/usr/sbin/useradd", {"--system", "--user-group", "--no-create-home", "--shell", "/usr/sbin/nologin", service_user_});
    RunProgram("/usr/sbin/useradd", {"--no-create-home", "--shell", "/bin/sh", kid_});
    RunProgram("/usr/sbin/useradd", {"--no-create-home", "--shell", "/bin/sh", "--groups", "sudo", admin_});
  }
  static void TearDownTestSuite() {
    if (geteuid() != 0) return;
    for (const std::string& user : {kid_, admin_, service_user_}) RunProgram("/usr/sbin/userdel", {user});
    // The group made for the service user by --user-group is removed by name as well.
    RunProgram("/usr/sbin/groupdel", {service_user_});
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the service with throwaway users";
    // The service loads its kernel rules where it runs: in a network of this test's own.
    const std::string network = testing_support::EnterOwnNetwork();
    ASSERT_TRUE(network.empty()) << network;
    for (const std::string& user : {service_user_, kid_, admin_})
      ASSERT_TRUE(UidOf(user)) << "useradd " << user << " failed";
    // mkdtemp replaces the six X's in the array itself, so pattern then names the folder it made.
    char pattern[] = "/tmp/q7-daemon.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    ASSERT_EQ(chmod(base_.c_str(), 0755), 0);  // the service's user enters its state folder in it
    run_ = base_ / "run";
    state_ = base_ / "state";
    // The probe where the service's user may run it.
    probe_ = base_ / "probe";
    fs::copy_file(fs::path(Q7_TESTS_DIR) / "instance_probe", probe_);
    // What the service's own environment holds beyond root's proxy settings stays with it.
    environment_.Set("FAMILY_SECRET", "leak");
    environment_.Set("QUORIN7_MACHINE", "/tmp/elsewhere");
    environment_.Set("XDG_RUNTIME_DIR", "/tmp/elsewhere-run");
    environment_.Set("http_proxy", "http://127.0.0.1:9");
    environment_.Set("https_proxy", nullptr);
    environment_.Set("no_proxy", nullptr);
  }

  void TearDown() override {
    // The pid is above zero only after StartDaemon spawned it; the daemon gets SIGTERM and a wait
    // before its folders are removed.
    if (daemon_.pid() > 0) {
      daemon_.Kill(SIGTERM);
      daemon_.Wait(15s);
    }
    std::error_code ignored;
    // Errors are ignored so a partly made folder does not fail the teardown.
    if (!base_.empty()) fs::remove_all(base_, ignored);
  }

  fs::path Socket() const { return run_ / "daemon.sock"; }

  void StartDaemon() {
    daemon_ = testing_support::SpawnProgram("quorin7d",
                                            {"--run-base", run_.string(), "--state-base", state_.string(),
                                             "--service-user", service_user_, "--program", probe_.string()},
                                            (base_ / "daemon.log").string());
    // The socket's appearance is taken as the daemon being ready; tests call this through
    // ASSERT_NO_FATAL_FAILURE because a failed ASSERT here only returns from StartDaemon.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Socket()); })) << Log();
  }

  // The answer to `user`'s request, or nothing.
  std::optional<platform::SessionAnswer> Ask(const std::string& user, int timeout_ms = 2000) {
    auto child = testing_support::SpawnChild("ask", {std::to_string(*UidOf(user)), Socket().string(), std::to_string(timeout_ms)});
    const std::optional<int> code = child.Wait();
    // No code from Wait, or one below kAnswerBase, means no answer; 11, for instance, becomes the
    // answer whose value is 1.
    if (!code || *code < kAnswerBase) return std::nullopt;
    return static_cast<platform::SessionAnswer>(*code - kAnswerBase);
  }

  // The reports of the probes started for `user` so far.
  std::vector<Probe> Probes(const std::string& user) const {
    std::vector<Probe> probes;
    std::error_code ignored;
    // Each user's reports are in state_/<uid>; the error code turns a folder not yet made into an
    // empty list rather than an exception.
    for (const auto& entry : fs::directory_iterator(state_ / std::to_string(*UidOf(user)), ignored)) {
      const std::string name = entry.path().filename().string();
      // The probe writes probe-<pid>.txt.tmp and then renames it, so only finished .txt reports
      // are read; rfind at position 0 tests the prefix.
      if (name.rfind("probe-", 0) != 0 || entry.path().extension() != ".txt") continue;
      Probe probe;
      // stoi reads the digits after the six characters of probe- and stops at .txt, so
      // probe-4321.txt gives 4321.
      probe.pid = std::stoi(name.substr(6));
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        const std::size_t blank = line.find(' ');
        // Splits at the first blank: ids 5 5 7 7 becomes kind ids with value 5 5 7 7, and a bare
        // groups line, with no blank, becomes kind groups with an empty value.
        probe.lines.emplace(line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1));
      }
      probes.push_back(probe);
    }
    return probes;
  }

  std::string Log() const {
    std::ifstream in(base_ / "daemon.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Static because the users are made once for the suite and every test reads their names.
  static inline std::string service_user_, kid_, admin_;
  fs::path base_, run_, state_, probe_;
  testing_support::ScopedEnvironment environment_;
  testing_support::Child daemon_;
};

TEST_F(ServiceDaemonTest, AnswersByThePeersUidAndStartsAFilteredUsersInstance) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  EXPECT_EQ(Ask(admin_), platform::SessionAnswer::kUnfiltered) << "a member of sudo";
  EXPECT_EQ(Ask(service_user_), platform::SessionAnswer::kUnfiltered) << "the service's user";
  EXPECT_EQ(Ask("root"), platform::SessionAnswer::kUnfiltered);
  EXPECT_EQ(Ask(kid_), platform::SessionAnswer::kStarting);
  // The probe's report, not the answer, shows the instance has started; once it has, the same
  // user's request gets kReady.
  ASSERT_TRUE(WaitUntil([&] { return Probes(kid_).size() == 1; })) << Log();
  EXPECT_EQ(Ask(kid_), platform::SessionAnswer::kReady);
  EXPECT_EQ(Probes(kid_).size(), 1u) << "one instance per user, however often asked";
  EXPECT_FALSE(fs::exists(run_ / std::to_string(*UidOf(admin_)))) << "no instance for an unfiltered user";
}

TEST_F(ServiceDaemonTest, AnInstanceGetsTheServicesIdentityAndAnEnvironmentOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_EQ(Ask(kid_), platform::SessionAnswer::kStarting);
  ASSERT_TRUE(WaitUntil([&] { return Probes(kid_).size() == 1; })) << Log();
  const Probe probe = Probes(kid_).front();
  const passwd* service = getpwnam(service_user_.c_str());
  const std::string ids = std::to_string(service->pw_uid) + " " + std::to_string(service->pw_uid) + " " +
                          std::to_string(service->pw_gid) + " " + std::to_string(service->pw_gid);
  EXPECT_EQ(probe.All("ids"), std::vector<std::string>{ids});
  // The probe writes groups with nothing after it when the process has no supplementary groups, so
  // the kind holds one empty value.
  EXPECT_EQ(probe.All("groups"), std::vector<std::string>{""}) << "no supplementary groups";
  const std::string kid_uid = std::to_string(*UidOf(kid_));
  EXPECT_EQ(probe.All("arg"), (std::vector<std::string>{"-nopreferences", "--session-of", kid_uid}));
  const std::string state = (state_ / kid_uid).string();
  EXPECT_EQ(probe.All("cwd"), std::vector<std::string>{state});
  std::vector<std::string> environment = probe.All("env");
  // Sorted because environ's order is not fixed; the expected list is in byte order, so uppercase
  // names come before http_proxy.
  std::sort(environment.begin(), environment.end());
  std::vector<std::string> expected = {
      "HOME=" + state,
      "LANG=C.UTF-8",
      "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
      "QUORIN7_RUN_BASE=" + run_.string(),
      "QUORIN7_STATE_BASE=" + state_.string(),
      "QUORIN7_UI=session",
      "XDG_STATE_HOME=" + state,
      "http_proxy=http://127.0.0.1:9",
  };
  EXPECT_EQ(environment, expected);
}

TEST_F(ServiceDaemonTest, AnInstanceThatEndsIsStartedAgainAndTheStopTakesEverything) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_EQ(Ask(kid_), platform::SessionAnswer::kStarting);
  ASSERT_TRUE(WaitUntil([&] { return Probes(kid_).size() == 1; })) << Log();
  const pid_t first = Probes(kid_).front().pid;
  // The restarted probe has another pid and so writes a second report beside the first, which is
  // what the wait counts.
  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] { return Probes(kid_).size() == 2; }, 15s)) << Log();
  pid_t second = 0;
  for (const Probe& probe : Probes(kid_))
    if (probe.pid != first) second = probe.pid;
  EXPECT_EQ(Ask(kid_), platform::SessionAnswer::kReady);

  daemon_.Kill(SIGTERM);
  EXPECT_EQ(daemon_.Wait(15s), 0) << Log();
  // kill with signal 0 only checks whether the process exists, so it fails once the instance is
  // gone.
  EXPECT_NE(kill(second, 0), 0) << "the instance ended with the service";
  EXPECT_FALSE(fs::exists(run_ / std::to_string(*UidOf(kid_)))) << "its session folder is gone";
  EXPECT_FALSE(fs::exists(Socket()));
  EXPECT_TRUE(fs::exists(state_ / std::to_string(*UidOf(kid_)))) << "its state stays";
}

TEST_F(ServiceDaemonTest, ClientsThatSayNothingOrGarbageHoldNobodyUp) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  // Few descriptors, so that one user's silent clients would take them all if the service let them.
  const rlimit few{20, 20};
  // Caps the running daemon's open descriptors at 20, which the 40 silent connections below
  // exceed.
  ASSERT_EQ(prlimit(daemon_.pid(), RLIMIT_NOFILE, &few, nullptr), 0);
  auto connect_raw = [&] {
    platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address is zeroed and at most one byte less than sun_path is copied, so the path stays
    // terminated.
    std::strncpy(address.sun_path, Socket().c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  };
  const platform::UniqueFd garbage = connect_raw();
  const std::string text(200, 'x');
  // MSG_NOSIGNAL keeps a connection the service has closed from raising SIGPIPE in the test.
  ASSERT_EQ(send(garbage.get(), text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  std::vector<platform::UniqueFd> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(connect_raw());
  // Shorter than the time the service gives a client, so a service stuck on the silent one fails.
  EXPECT_EQ(Ask(admin_, 1000), platform::SessionAnswer::kUnfiltered);
  const auto closed_unanswered = [&] {
    char reply[16];
    const ssize_t got = recv(garbage.get(), reply, sizeof reply, 0);
    // On this non-blocking socket EAGAIN or EWOULDBLOCK means still open with nothing to read; 0
    // is an orderly close and any other error, such as a reset, counts as closed too, while a
    // reply with data gives false.
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  };
  EXPECT_TRUE(WaitUntil(closed_unanswered, 5s)) << "garbage is closed (or reset) without an answer";
}

TEST_F(ServiceDaemonTest, ASecondServiceOnTheSameFoldersIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  // Uses the same folders as the running daemon; its exit code and output are checked once it has
  // ended.
  const auto second = RunProgram("quorin7d", {"--run-base", run_.string(), "--state-base", state_.string(),
                                              "--service-user", service_user_, "--program", probe_.string()});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.output.find("another quorin7d"), std::string::npos) << second.output;
  EXPECT_EQ(Ask(admin_), platform::SessionAnswer::kUnfiltered) << "the first one goes on";
}

// The guard the service runs: the pid of its child process named quorin7-guard, or 0.
pid_t GuardOf(pid_t service) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, name, state;
    pid_t parent = 0;
    if (stat >> pid >> name >> state >> parent && parent == service && name == "(quorin7-guard)") return std::stoi(pid);
  }
  return 0;
}

// The value of a field of /proc/PID/status, without blanks around it.
std::string StatusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) {
      std::string value = line.substr(field.size() + 1);
      // An all-blank value, such as a Groups line with only a tab, has no first non-blank, so npos
      // erases it all, and the next line then erases from npos + 1, which wraps to 0.
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t") + 1);
      return value;
    }
  return {};
}

// True only when a connect to the last guard port on loopback is refused; a success or any other
// failure gives false, so waiting for !GuardPortRefuses waits for the refusals to stop.
bool GuardPortRefuses() {
  platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(service::kGuardPorts.last);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
}

TEST_F(ServiceDaemonTest, TheGuardRunsAsTheServicesUserAndTheRulesOutliveTheService) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  pid_t guard = 0;
  ASSERT_TRUE(WaitUntil([&] { return (guard = GuardOf(daemon_.pid())) != 0; })) << Log();
  const std::string service_uid = std::to_string(*UidOf(service_user_));
  // The Uid line lists the real, effective, saved and file-system uids separated by tabs, and all
  // four must be the service user's.
  EXPECT_EQ(StatusField(guard, "Uid"), service_uid + "\t" + service_uid + "\t" + service_uid + "\t" + service_uid);
  EXPECT_EQ(StatusField(guard, "CapEff"), "0000000000000000") << "no capability";
  EXPECT_EQ(StatusField(guard, "Groups"), "") << "no supplementary groups";
  ASSERT_TRUE(WaitUntil([&] { return !GuardPortRefuses(); })) << "the guard listens on its port";

  // The rules: every uid from UID_MIN up is filtered but those listed, the administrator among
  // them and the filtered user not.
  const auto rules = RunProgram("/usr/sbin/nft", {"list", "table", "inet", "quorin7"});
  ASSERT_EQ(rules.exit_code, 0) << rules.output << Log();
  // The rule for uids below the system's UID_MIN, in the form nft lists it.
  const std::string uid_min = "meta skuid < " + std::to_string(service::SystemUidMin()) + " return";
  EXPECT_NE(rules.output.find(uid_min), std::string::npos) << rules.output;
  // -j gives the set as JSON, and the checks look only for each uid's digits in that text.
  const auto unfiltered = RunProgram("/usr/sbin/nft", {"-j", "list", "set", "inet", "quorin7", "unfiltered"});
  for (const std::string& user : {admin_, service_user_})
    EXPECT_NE(unfiltered.output.find(std::to_string(*UidOf(user))), std::string::npos) << user << unfiltered.output;
  EXPECT_EQ(unfiltered.output.find(std::to_string(*UidOf(kid_))), std::string::npos) << unfiltered.output;

  ASSERT_EQ(kill(guard, SIGKILL), 0);
  pid_t again = 0;
  // The daemon starts a new guard after the kill, so the wait needs a pid other than the killed
  // one.
  ASSERT_TRUE(WaitUntil([&] { return (again = GuardOf(daemon_.pid())) != 0 && again != guard; }, 15s)) << Log();

  daemon_.Kill(SIGTERM);
  EXPECT_EQ(daemon_.Wait(15s), 0) << Log();
  EXPECT_NE(kill(again, 0), 0) << "the guard ended with the service";
  // The table stays after the stop, as the last check shows, yet with the guard gone the port
  // refuses.
  EXPECT_TRUE(GuardPortRefuses()) << "nothing listens where the rules send the connections";
  EXPECT_EQ(RunProgram("/usr/sbin/nft", {"list", "table", "inet", "quorin7"}).exit_code, 0) << "the rules stay";
}

TEST_F(ServiceDaemonTest, OnlyTheServicesUserMayServeASession) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_EQ(Ask(kid_), platform::SessionAnswer::kStarting);
  ASSERT_TRUE(WaitUntil([&] { return Probes(kid_).size() == 1; })) << Log();
  // The run-as child inherits these, so quorin7 sees the test's folders; unsetting DISPLAY and
  // WAYLAND_DISPLAY leaves it no display.
  environment_.Set("QUORIN7_RUN_BASE", run_.c_str());
  environment_.Set("QUORIN7_STATE_BASE", state_.c_str());
  environment_.Set("QUORIN7_MACHINE", (base_ / "machine").c_str());  // not the service's to make
  environment_.Set("DISPLAY", nullptr);
  environment_.Set("WAYLAND_DISPLAY", nullptr);
  const std::string quorin7 = testing_support::BinPath("quorin7");
  const std::string kid_uid = std::to_string(*UidOf(kid_));
  const std::string admin_uid = std::to_string(*UidOf(admin_));
  const struct {
    std::string runner;
    std::string session;
    bool honoured;
    const char* why;
  } cases[] = {
      {kid_uid, kid_uid, false, "the user of the session"},
      {"0", kid_uid, false, "root"},
      {admin_uid, kid_uid, false, "another user"},
      {std::to_string(*UidOf(service_user_)), admin_uid, false, "a session the service has no folder for"},
      {std::to_string(*UidOf(service_user_)), kid_uid, true, "the service's user, the control folder's owner"},
  };
  for (const auto& c : cases) {
    // run-as switches to the runner's uid and runs quorin7 --session-of the session's uid; only
    // the service user on the filtered user's session is honoured.
    auto child = testing_support::SpawnChild("run-as", {c.runner, quorin7, "--session-of", c.session});
    const std::optional<int> code = child.Wait(30s);
    ASSERT_TRUE(code) << c.why;
    // Refused: exit code 2 at once. Honoured, it goes on as the control program, which here finds no
    // filtering group and no display and says so (exit code 1).
    EXPECT_EQ(*code, c.honoured ? 1 : 2) << c.why;
  }
}

}  // namespace
