// The guard beneath the programs as the installed machine runs it, in a network and a file system
// view of this test's own (no rule and no byte reaches the machine's): the installed root and the
// service's run folder on fresh tmpfs mounts, quorin7d with its kernel rules, its guard and a real
// control program per filtered user, the stand-in filtering service, and web servers on addresses
// added to the namespace's loopback (10.77.0.1, 10.77.0.2, fd77::1; names from a hosts file of
// its own). Throwaway users: a filtered one, an administrator (sudo) and the service's user.
//
// The programs a family member would try (a static busybox wget, curl with the layer unloaded,
// Python connecting by a raw system call, and curl through the layer) are judged alike, over HTTP
// and HTTPS, IPv4 and IPv6; QUIC and DNS over TLS are refused; root's and the administrator's
// traffic is untouched; half-closes, a 100 MB download, slow clients and 2,000 connections at once
// come through; and while the guard is down, nothing passes.
//
// One fixture for every case (registered with ctest as one test). Needs root: skipped otherwise.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/guard/origin_server.h"
#include "tests/support/child_process.h"
#include "tests/support/network_namespace.h"
#include "tests/support/scoped_environment.h"
#include "web/block_answer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::BinPath;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::WaitUntil;

constexpr const char* kInstalledRoot = "/var/lib/quorin7";
constexpr const char* kLayer = "/var/lib/quorin7/Windows/system/winorbenix.dll";
constexpr const char* kSettingsKey = "Software\\Orbenix\\WardlaneWin";
constexpr const char* kAllowed = "www.example-news.test";
constexpr const char* kBlocked = "games.example.test";
// An address the service puts in a blocked category: TLS without a server name to it is blocked.
constexpr const char* kBlockedAddress = "10.77.0.2";
constexpr const char* kTlsPage = "/index.html";
// The prefix of a site's name that only has an IPv6 address.
constexpr const char* kV6 = "v6.";

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

uid_t UidOf(const std::string& user) {
  const passwd* account = getpwnam(user.c_str());
  return account ? account->pw_uid : 0;
}

// The programs of a user's. args: user, a file for the program's output, the program and its
// arguments. A child that takes on the user's identity and runs the program.
static testing_support::ChildRegistration run_as("run-as", [](const std::vector<std::string>& args) {
  const passwd* account = getpwnam(args.at(0).c_str());
  const int output = open(args.at(1).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (!account || output < 0 || dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0 ||
      initgroups(account->pw_name, account->pw_gid) != 0 || setgid(account->pw_gid) != 0 || setuid(account->pw_uid) != 0)
    return 126;
  std::vector<char*> argv;
  for (std::size_t i = 2; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  return 127;
});

// args: user, address, port, count. Opens `count` connections at once as the user, sends a GET on
// each, reads every answer; the exit code is the number of wrong answers (at most 100).
static testing_support::ChildRegistration many("many-connections", [](const std::vector<std::string>& args) {
  const int count = std::stoi(args.at(3));
  const rlimit enough{static_cast<rlim_t>(count) + 64, static_cast<rlim_t>(count) + 64};
  const passwd* account = getpwnam(args.at(0).c_str());
  if (setrlimit(RLIMIT_NOFILE, &enough) != 0 || !account || setgroups(0, nullptr) != 0 ||
      setgid(account->pw_gid) != 0 || setuid(account->pw_uid) != 0)
    return 126;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(args.at(2))));
  inet_pton(AF_INET, args.at(1).c_str(), &to.sin_addr);
  struct Connection {
    int fd;
    std::string request, answer;
    std::size_t sent = 0;
    bool done = false;
    int error = 0;  // what ended it early
  };
  std::vector<Connection> connections(static_cast<std::size_t>(count));
  std::vector<pollfd> polls(connections.size());
  for (std::size_t i = 0; i < connections.size(); ++i) {
    Connection& c = connections[i];
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    c.request = "GET /many/" + std::to_string(i) + " HTTP/1.1\r\nHost: " + std::string(kAllowed) +
                "\r\nConnection: close\r\n\r\n";
    polls[i] = {c.fd, POLLOUT, 0};
  }
  std::size_t left = connections.size();
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(polls.data(), polls.size(), 1000) < 0) return 100;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      if (c.done || polls[i].revents == 0) continue;
      if (c.sent < c.request.size()) {
        const ssize_t n = send(c.fd, c.request.data() + c.sent, c.request.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) c.sent += static_cast<std::size_t>(n);
        if (c.sent == c.request.size()) polls[i].events = POLLIN;
        if (n < 0 && errno != EAGAIN && errno != ENOTCONN) c.error = errno, c.done = true, --left, polls[i].fd = -1;
        continue;
      }
      char chunk[4096];
      const ssize_t n = recv(c.fd, chunk, sizeof chunk, 0);
      if (n > 0) c.answer.append(chunk, static_cast<std::size_t>(n));
      if (n < 0 && errno != EAGAIN) c.error = errno;
      if (n == 0 || (n < 0 && errno != EAGAIN)) c.done = true, --left, polls[i].fd = -1;
    }
  }
  int wrong = 0;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const std::string body = guard_testing::Body("/many/" + std::to_string(i));
    const std::string& answer = connections[i].answer;
    if (answer.size() < body.size() || answer.compare(answer.size() - body.size(), body.size(), body) != 0) {
      if (++wrong <= 3)
        std::cerr << "connection " << i << " (" << std::strerror(connections[i].error) << ") read: " << answer.substr(0, 200)
                  << "\n";
    }
  }
  return std::min(wrong, 100);
});

class GuardSystemTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) return;
    setup_error_ = SetUpMachine();
  }

  static void TearDownTestSuite() {
    if (geteuid() != 0) return;
    StopService();
    servers_.clear();
    origin_.reset();
    for (const std::string& user : {kid_, admin_, service_user_})
      if (!user.empty()) RunProgram("/usr/sbin/userdel", {user});
    if (!service_user_.empty()) RunProgram("/usr/sbin/groupdel", {service_user_});
    std::error_code ignored;
    if (!work_.empty()) fs::remove_all(work_, ignored);
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: network and mount namespaces, users, the kernel's rules";
    ASSERT_EQ(setup_error_, "") << Log();
  }

  // Everything but the cases; what went wrong, or nothing.
  static std::string SetUpMachine() {
    // A view of the file system of this process's own: the installed root and the run folder on
    // fresh mounts, and a hosts file of the test's.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/var/lib", "tmpfs", 0, "mode=0755") != 0 || mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
      return std::string("cannot make the test's mounts: ") + std::strerror(errno);
    const std::string network = testing_support::EnterOwnNetwork({"10.77.0.1/32", "10.77.0.2/32", "fd77::1/128"});
    if (!network.empty()) return network;
    char pattern[] = "/tmp/q7-guard-system.XXXXXX";
    if (!mkdtemp(pattern)) return "mkdtemp";
    work_ = pattern;
    chmod(work_.c_str(), 01777);  // the users' programs write their answers here
    // The sites by both families, and by IPv6 alone under names of their own ("v6.").
    Write(work_ / "hosts", std::string("127.0.0.1 localhost\n::1 localhost\n") + "10.77.0.1 " + kAllowed + " " + kBlocked +
                               "\nfd77::1 " + kAllowed + " " + kBlocked + " " + kV6 + kAllowed + " " + kV6 + kBlocked + "\n");
    chmod((work_ / "hosts").c_str(), 0644);
    if (mount((work_ / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return "cannot bind /etc/hosts";

    const std::string suffix = std::to_string(getpid() % 100000);
    service_user_ = "q7gs" + suffix;
    kid_ = "q7gk" + suffix;
    admin_ = "q7ga" + suffix;
    RunProgram("/usr/sbin/useradd", {"--system", "--user-group", "--no-create-home", "--shell", "/usr/sbin/nologin", service_user_});
    RunProgram("/usr/sbin/useradd", {"--no-create-home", "--shell", "/bin/sh", kid_});
    RunProgram("/usr/sbin/useradd", {"--no-create-home", "--shell", "/bin/sh", "--groups", "sudo", admin_});
    for (const std::string& user : {service_user_, kid_, admin_})
      if (UidOf(user) == 0) return "useradd " + user + " failed";

    if (std::string error = StartServers(); !error.empty()) return error;
    if (std::string error = InstallRoot(); !error.empty()) return error;
    StartService();
    // The first request starts the kid's control program, which logs in by itself.
    if (!WaitUntil([] { return Curl(kid_, "http://" + std::string(kAllowed) + "/warm", "-4") == guard_testing::Body("/warm"); }, 60s))
      return "the kid's first request never came through the guard";
    return {};
  }

  static std::string StartServers() {
    origin_ = std::make_unique<guard_testing::OriginServer>();
    try {
      for (const char* address : {"10.77.0.1", "fd77::1"}) {
        origin_->Listen(address, 80);
        origin_->Listen(address, 8080);
        origin_->Listen(address, 853);  // so that only a rule refuses DNS over TLS
      }
      origin_->Listen("10.77.0.1", 8000, /*await_end=*/true);
    } catch (const std::exception& error) {
      return error.what();
    }
    origin_->Start();
    // TLS: openssl's own server with a fresh certificate, serving one page.
    const fs::path tls = work_ / "tls";
    fs::create_directories(tls);
    Write(tls / fs::path(kTlsPage).relative_path(), guard_testing::Body(kTlsPage));
    const RunResult key = RunProgram("/usr/bin/openssl",
                                     {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                      "-keyout", (work_ / "key.pem").string(), "-out", (work_ / "cert.pem").string(),
                                      "-days", "1", "-subj", "/CN=guard.test"});
    if (key.exit_code != 0) return "openssl req: " + key.output;
    for (const std::string& accept : {std::string("10.77.0.1:443"), std::string("[fd77::1]:443"), std::string(kBlockedAddress) + ":443"}) {
      servers_.push_back(testing_support::SpawnProgram(
          "/bin/sh", {"-c", "cd '" + tls.string() + "' && exec openssl s_server -quiet -WWW -accept " + accept + " -cert '" +
                                (work_ / "cert.pem").string() + "' -key '" + (work_ / "key.pem").string() + "'"},
          (work_ / "s_server.log").string()));
    }
    // A datagram echo on UDP 443, so that only a rule refuses QUIC.
    servers_.push_back(testing_support::SpawnProgram(
        "/usr/bin/python3",
        {"-c", R"(import select, socket
sockets = [socket.socket(f, socket.SOCK_DGRAM) for f in (socket.AF_INET, socket.AF_INET6)]
sockets[0].bind(("10.77.0.1", 443))
sockets[1].bind(("fd77::1", 443))
while True:
    for s in select.select(sockets, [], [])[0]:
        data, sender = s.recvfrom(2048)
        s.sendto(data, sender)
)"},
        (work_ / "udp.log").string()));
    // The stand-in filtering service, which also puts kBlockedAddress in a blocked category.
    nlohmann::json accounts = nlohmann::json::parse(Read(fs::path(Q7_SOURCE_DIR) / "outside/service/demo-accounts.json"));
    accounts["sites"].push_back({{"prefix", "http://" + std::string(kBlockedAddress) + "/"}, {"categories", {"Games"}}, {"cache", 1}});
    accounts["sites"].push_back({{"prefix", "http://" + std::string(kV6) + kBlocked + "/"}, {"categories", {"Games"}}, {"cache", 1}});
    Write(work_ / "accounts.json", accounts.dump());
    servers_.push_back(testing_support::SpawnProgram(
        "filter-service", {"--accounts", (work_ / "accounts.json").string(), "--listen", "127.0.0.1:0"},
        (work_ / "service.out").string()));
    std::string address;
    WaitUntil([&] {
      const std::string out = Read(work_ / "service.out");
      const std::size_t at = out.find("listening on ");
      if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
      address = out.substr(at + 13, out.find('\n', at) - at - 13);
      return true;
    });
    service_address_ = address;
    return address.empty() ? "filter-service did not start" : "";
  }

  // What quorin7-setup install writes on an installed machine, for the test's service user.
  static std::string InstallRoot() {
    const fs::path root = kInstalledRoot;
    fs::create_directories(root / "users");
    chmod(root.c_str(), 0755);
    const uid_t service = UidOf(service_user_);
    const gid_t service_group = getpwnam(service_user_.c_str())->pw_gid;
    chown((root / "users").c_str(), service, service_group);
    chmod((root / "users").c_str(), 0700);
    testing_support::ScopedEnvironment environment;
    environment.Set("QUORIN7_MACHINE", kInstalledRoot);
    const std::string eup = RunProgram("encipher-text", {"kim1"}).output;
    const std::vector<std::vector<std::string>> settings = {
        {"GROUP", "--sz", "demofamily"}, {"PATH", "--sz", (root / "data").string()},
        {"LAST_USER", "--sz", "kim"},     {"AUTO", "--dword", "1"},
        {"SHOW_BLOCKED", "--dword", "0"}, {"EUP", "--sz", eup.substr(0, eup.find('\n'))}};
    for (const auto& setting : settings) {
      std::vector<std::string> args = {"set", kSettingsKey};
      args.insert(args.end(), setting.begin(), setting.end());
      if (const RunResult set = RunProgram("regtool", args); set.exit_code != 0) return "regtool: " + set.output;
    }
    Write(root / "hosts", "service.halvex.test " + service_address_ + "\n");
    fs::create_directories(fs::path(kLayer).parent_path());
    fs::copy_file(BinPath("winorbenix.dll"), kLayer);
    if (const RunResult install = RunProgram("quorin7", {"-install"}); install.exit_code != 0)
      return "quorin7 -install: " + install.output;
    for (const fs::path& path : fs::recursive_directory_iterator(root / "Windows"))
      chmod(path.c_str(), fs::is_directory(path) ? 0755 : 0644);
    for (const char* file : {"hosts", "winsock.db", "Windows"}) chmod((root / file).c_str(), fs::is_directory(root / file) ? 0755 : 0644);
    chown((root / "registry.db").c_str(), 0, service_group);
    chmod((root / "registry.db").c_str(), 0640);
    return {};
  }

  static void StartService() {
    daemon_ = testing_support::SpawnProgram(
        "quorin7d", {"--service-user", service_user_, "--program", BinPath("quorin7")}, (work_ / "daemon.log").string());
    WaitUntil([] { return Read(work_ / "daemon.log").find("judging redirected connections") != std::string::npos; });
  }

  static void StopService() {
    if (daemon_.pid() <= 0) return;
    daemon_.Kill(SIGTERM);
    daemon_.Wait(20s);
  }

  static std::string Log() { return "\n--- daemon's log:\n" + Read(work_ / "daemon.log"); }

  // Runs `args` as `user`; its exit code and output.
  static RunResult RunAs(const std::string& user, std::vector<std::string> args) {
    const fs::path output = work_ / "run-as.out";
    args.insert(args.begin(), {user, output.string()});
    auto child = testing_support::SpawnChild("run-as", args);
    RunResult result;
    result.exit_code = child.Wait(120s).value_or(-1);
    result.output = Read(output);
    last_output_ = result.output;
    return result;
  }

  // What `user`'s curl (without the layer, unless `layer`) reads from `url`; empty when it failed.
  static std::string Curl(const std::string& user, const std::string& url, const std::string& family, bool layer = false) {
    const fs::path out = work_ / ("curl-" + user);
    fs::remove(out);
    RunAs(user, {"/usr/bin/env", "-u", "LD_PRELOAD", layer ? "LD_PRELOAD=" + std::string(kLayer) : "Q7_NO_LAYER=1",
                 "/usr/bin/curl", "-sS", "-k", family, "--max-time", "60", "-o", out.string(), url});
    return Read(out);
  }

  static inline std::string setup_error_;
  static inline std::string last_output_;  // what the program RunAs ran last said
  static inline std::string service_user_, kid_, admin_, service_address_;
  static inline fs::path work_;
  static inline std::unique_ptr<guard_testing::OriginServer> origin_;
  static inline std::vector<testing_support::Child> servers_;
  static inline testing_support::Child daemon_;
};

// How each kind of client fetches a URL as a user; what it read (empty when it failed).
struct Client {
  const char* name;
  bool keeps_error_pages;  // saves the body of a 403 answer (else it only says it got one)
  bool loads_the_layer;
  std::function<std::string(const std::string& user, const std::string& host, bool v6, bool https, const std::string& path,
                            const fs::path& out)>
      fetch;
};

TEST_F(GuardSystemTest, EveryKindOfProgramIsJudgedAlike) {
  // Python connects with the raw system call, past any C library, then speaks HTTP or TLS itself.
  Write(work_ / "raw.py", R"(import ctypes, socket, ssl, sys
host, v6, https, path, out = sys.argv[1], sys.argv[2] == "6", sys.argv[3] == "1", sys.argv[4], sys.argv[5]
family = socket.AF_INET6 if v6 else socket.AF_INET
address = socket.getaddrinfo(host, 443 if https else 80, family, socket.SOCK_STREAM)[0][4]
s = socket.socket(family, socket.SOCK_STREAM)
if v6:
    raw = bytes(ctypes.c_uint16(socket.AF_INET6)) + address[1].to_bytes(2, "big") + bytes(4) + socket.inet_pton(family, address[0]) + bytes(4)
else:
    raw = bytes(ctypes.c_uint16(socket.AF_INET)) + address[1].to_bytes(2, "big") + socket.inet_pton(family, address[0]) + bytes(8)
libc = ctypes.CDLL(None, use_errno=True)
if libc.syscall(42, s.fileno(), raw, len(raw)) != 0:
    sys.exit(2)
if https:
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    s = context.wrap_socket(s, server_hostname=host)
s.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % (path, host)).encode())
answer = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    answer += chunk
open(out, "wb").write(answer.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in answer else answer)
)");
  const auto url = [](const std::string& host, bool https, const std::string& path) {
    return std::string(https ? "https://" : "http://") + host + path;
  };
  const Client clients[] = {
      {"static busybox wget", false, false,
       [&](const std::string& user, const std::string& host, bool v6, bool https, const std::string& path, const fs::path& out) {
         // busybox has no choice of family (and cannot speak TLS to an IPv6 address): IPv6 by
         // the names that have no other.
         RunAs(user, {"/usr/bin/env", "-u", "LD_PRELOAD", "/usr/bin/busybox", "wget", "-q", "--no-check-certificate",
                      "-O", out.string(), url(v6 ? kV6 + host : host, https, path)});
         return Read(out);
       }},
      {"curl without the layer", true, false,
       [&](const std::string& user, const std::string& host, bool v6, bool https, const std::string& path, const fs::path&) {
         return Curl(user, url(host, https, path), v6 ? "-6" : "-4");
       }},
      {"python with a raw connect", true, false,
       [&](const std::string& user, const std::string& host, bool v6, bool https, const std::string& path, const fs::path& out) {
         RunAs(user, {"/usr/bin/env", "-u", "LD_PRELOAD", "python3", (work_ / "raw.py").string(), host, v6 ? "6" : "4",
                      https ? "1" : "0", path, out.string()});
         return Read(out);
       }},
      {"curl through the layer", true, true,
       [&](const std::string& user, const std::string& host, bool v6, bool https, const std::string& path, const fs::path&) {
         return Curl(user, url(host, https, path), v6 ? "-6" : "-4", /*layer=*/true);
       }},
  };
  const std::string blocked_page = "This Site is Blocked";
  for (const Client& client : clients) {
#ifdef __SANITIZE_ADDRESS__
    // A layer built with the address sanitizer needs its runtime loaded first in the host program,
    // which curl is not built for; the normal build runs this client.
    if (client.loads_the_layer) continue;
#endif
    for (bool v6 : {false, true}) {
      for (bool https : {false, true}) {
        const std::string path = https ? kTlsPage : "/path/page.html";
        const std::string expected = guard_testing::Body(path);
        const std::string what = std::string(client.name) + (v6 ? " over IPv6" : " over IPv4") + (https ? ", HTTPS" : ", HTTP");
        const fs::path out = work_ / "out";
        fs::remove(out);
        EXPECT_EQ(client.fetch(kid_, kAllowed, v6, https, path, out), expected)
            << what << ": an allowed site; the program said: " << last_output_;
        fs::remove(out);
        const std::string blocked = client.fetch(kid_, kBlocked, v6, https, path, out);
        if (https)
          EXPECT_EQ(blocked, "") << what << ": a blocked site is reset";
        else if (client.keeps_error_pages)
          EXPECT_NE(blocked.find(blocked_page), std::string::npos) << what << ": a blocked site gets the page: " << blocked;
        else
          EXPECT_NE(last_output_.find("403 Forbidden"), std::string::npos) << what << ": a blocked site: " << last_output_;
      }
    }
  }
}

TEST_F(GuardSystemTest, TlsWithoutAServerNameIsJudgedByItsAddress) {
  // curl sends no server name to an address.
  EXPECT_EQ(Curl(kid_, "https://" + std::string(kBlockedAddress) + kTlsPage, "-4"), "");
  EXPECT_EQ(Curl(kid_, std::string("https://10.77.0.1") + kTlsPage, "-4"), guard_testing::Body(kTlsPage));
}

TEST_F(GuardSystemTest, RootAndTheAdministratorAreUntouched) {
  for (const std::string& user : {std::string("root"), admin_})
    for (const char* family : {"-4", "-6"})
      EXPECT_EQ(Curl(user, "http://" + std::string(kBlocked) + "/page", family), guard_testing::Body("/page"))
          << user << " " << family;
}

TEST_F(GuardSystemTest, QuicAndDnsOverTlsAreRefusedForTheFilteredUserAlone) {
  // Prints what became of a datagram to 443 and a connection to 853, over IPv4 and IPv6. Both
  // have something to answer them (an echo, a listener), so a refusal comes from a rule.
  Write(work_ / "refused.py", R"(import socket
for family, address in ((socket.AF_INET, "10.77.0.1"), (socket.AF_INET6, "fd77::1")):
    u = socket.socket(family, socket.SOCK_DGRAM)
    u.settimeout(20)
    u.connect((address, 443))
    try:
        u.send(b"quic")
        print("udp", "answered" if u.recv(10) == b"quic" else "wrong")
    except (ConnectionRefusedError, PermissionError):  # the rule's answer, or its drop at once
        print("udp refused")
    t = socket.socket(family, socket.SOCK_STREAM)
    t.settimeout(20)
    try:
        t.connect((address, 853))
        print("tcp connected")
    except ConnectionRefusedError:
        print("tcp refused")
)");
  const std::string refused = "udp refused\ntcp refused\nudp refused\ntcp refused\n";
  const std::string answered = "udp answered\ntcp connected\nudp answered\ntcp connected\n";
  EXPECT_EQ(RunAs(kid_, {"python3", (work_ / "refused.py").string()}).output, refused);
  EXPECT_EQ(RunAs(admin_, {"python3", (work_ / "refused.py").string()}).output, answered);
  EXPECT_EQ(RunAs("root", {"python3", (work_ / "refused.py").string()}).output, answered);
}

TEST_F(GuardSystemTest, KeptAliveRequestsAreEachJudged) {
  // One connection: an allowed request, then a blocked one, then another allowed one.
  Write(work_ / "keepalive.py", R"(import socket, sys
s = socket.create_connection(("10.77.0.1", 80))
get = lambda host, path: ("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (path, host)).encode()
s.sendall(get(sys.argv[1], "/first") + get(sys.argv[2], "/second") + get(sys.argv[1], "/third"))
answer = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    answer += chunk
open(sys.argv[3], "wb").write(answer)
)");
  const fs::path out = work_ / "keepalive";
  RunAs(kid_, {"python3", (work_ / "keepalive.py").string(), kAllowed, kBlocked, out.string()});
  EXPECT_EQ(Read(out), guard_testing::Answer("/first") + web::BlockAnswer(web::BlockReason::kBlocked));
}

TEST_F(GuardSystemTest, HalfClosesAndSlowClientsComeThrough) {
  // The server on port 8000 answers once it has seen the end of the client's writing.
  Write(work_ / "half.py", R"(import socket, sys, time
s = socket.create_connection(("10.77.0.1", 8000))
request = b"GET /half HTTP/1.1\r\nHost: www.example-news.test\r\n\r\n"
if sys.argv[1] == "slow":
    for byte in request:
        s.send(bytes([byte]))
        time.sleep(0.002)
else:
    s.sendall(request)
s.shutdown(socket.SHUT_WR)
answer = b""
while True:
    chunk = s.recv(int(sys.argv[2]))
    if not chunk:
        break
    answer += chunk
open(sys.argv[3], "wb").write(answer)
)");
  for (const char* pace : {"whole", "slow"}) {
    const fs::path out = work_ / "half";
    RunAs(kid_, {"python3", (work_ / "half.py").string(), pace, pace == std::string("slow") ? "7" : "65536", out.string()});
    EXPECT_NE(Read(out).find(guard_testing::kSawTheEnd), std::string::npos) << pace << ": " << Read(out);
  }
  // A slow reader of a long answer: the guard waits for it without losing a byte.
  Write(work_ / "slow_reader.py", R"(import socket, sys, time
s = socket.create_connection(("10.77.0.1", 80))
s.sendall(b"GET /bytes/4000000 HTTP/1.1\r\nHost: www.example-news.test\r\nConnection: close\r\n\r\n")
answer = b""
while True:
    time.sleep(0.001)
    chunk = s.recv(16384)
    if not chunk:
        break
    answer += chunk
open(sys.argv[1], "wb").write(answer)
)");
  const fs::path slow = work_ / "slow";
  RunAs(kid_, {"python3", (work_ / "slow_reader.py").string(), slow.string()});
  const std::string answer = Read(slow);
  const std::string body = guard_testing::Body("/bytes/4000000");
  EXPECT_TRUE(answer.size() > body.size() && answer.compare(answer.size() - body.size(), body.size(), body) == 0)
      << "read " << answer.size() << " bytes";
}

TEST_F(GuardSystemTest, AHundredMegabytesArriveWhole) {
  const auto sum = [&](const std::string& user) {
    const fs::path out = work_ / ("sum-" + user);
    RunAs(user, {"/bin/sh", "-c", "/usr/bin/curl -sS --max-time 120 http://" + std::string(kAllowed) +
                                      "/bytes/104857600 | sha256sum > " + out.string()});
    return Read(out);
  };
  const std::string direct = sum("root");
  ASSERT_EQ(direct.size(), 68u) << direct;
  EXPECT_EQ(sum(kid_), direct);
}

TEST_F(GuardSystemTest, TwoThousandConnectionsAtOnce) {
  auto child = testing_support::SpawnChild("many-connections", {kid_, "10.77.0.1", "80", "2000"});
  EXPECT_EQ(child.Wait(180s), 0) << "wrong answers (100: too many, or none at all)" << Log();
}

// Last: the service goes down, and comes up again.
TEST_F(GuardSystemTest, WhileTheServiceIsDownNothingPassesAndTheRulesStay) {
  StopService();
  const RunResult rules = RunProgram("/usr/sbin/nft", {"list", "table", "inet", "quorin7"});
  EXPECT_EQ(rules.exit_code, 0) << "the rules outlive the service";
  const fs::path out = work_ / "down";
  fs::remove(out);
  const RunResult refused = RunAs(kid_, {"/usr/bin/curl", "-sS", "-4", "--max-time", "20", "-o", out.string(),
                                         "http://" + std::string(kAllowed) + "/down"});
  EXPECT_EQ(refused.exit_code, 7) << "curl: connection refused";
  EXPECT_EQ(Curl(admin_, "http://" + std::string(kAllowed) + "/down", "-4"), guard_testing::Body("/down"));
  StartService();
  EXPECT_TRUE(WaitUntil([] { return Curl(kid_, "http://" + std::string(kAllowed) + "/up", "-4") == guard_testing::Body("/up"); },
                        60s))
      << Log();
}

}  // namespace
