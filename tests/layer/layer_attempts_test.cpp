// Real programs through winorbenix.dll, each trying to reach a blocked site the way a family
// member would: every attempt must end with the block answer (or a reset, for TLS), and the same
// program must get an allowed site byte-identical. Then the programs' own tricks with their
// descriptors, the layer without a control program, a control program that refuses or does not
// answer, a browser-like program whose other connections must go on, and an override that ends.
//
// Everything runs in a private network namespace (root only; skipped otherwise): 10.77.0.1 and
// 10.77.0.2 on its loopback interface are non-loopback addresses to the layer, so the web ports
// (80, 443, 3128) are the servers' own. The stand-in service blocks games sites and the address
// 10.77.0.2; news sites and 10.77.0.1 are allowed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "control/layer/remove_layer.h"
#include "platform/machine_root.h"
#include "protocol/settings_key.h"
#include "tests/control/program_fixture.h"
#include "tests/layer/layer_servers.h"
#include "tests/support/private_network.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::PageBytes;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::SpawnProgram;
using testing_support::WaitUntil;
namespace fs = std::filesystem;

constexpr const char* kAccounts = R"({
  "categories": [{"bit": 0, "name": "Adult"}, {"bit": 1, "name": "Games"}, {"bit": 2, "name": "News"}],
  "default_mask": 0, "default_cache": 1,
  "sites": [
    {"prefix": "http://news.test/", "categories": ["News"], "cache": 1},
    {"prefix": "http://games.test/", "categories": ["Games"], "cache": 1},
    {"prefix": "http://secure-news.test/", "categories": ["News"], "cache": 1},
    {"prefix": "http://secure-games.test/", "categories": ["Games"], "cache": 1},
    {"prefix": "http://10.77.0.2/", "categories": ["Games"], "cache": 1}
  ],
  "groups": [{"name": "family", "GPW": "parents", "OVERRIDE": 2,
              "users": [{"name": "ann", "UPW": "annpw", "MASK": 2, "PASS": "SID=ann-1"}]}]
})";

constexpr const char* kAllowedAddress = "10.77.0.1";
constexpr const char* kBlockedAddress = "10.77.0.2";
constexpr const char* kBlockedTitle = "This Site is Blocked";
constexpr const char* kNotRunningTitle = "The filter is not running";
constexpr const char* kBlockedDialog = "#1036";
// The test build of the layer waits a tenth of its real times unless a test says otherwise: the
// grace for a control program to come up 0.5 s, each verdict wait 13 s, asking again 6 s.
constexpr const char* kLayerTimeScale = "0.1";

// A site as one attempt reaches it.
struct Site {
  std::string host;         // its name
  std::string secure_host;  // the name of its TLS site
  std::string address;      // an address that is the site (judged by address)
};
const Site kBlocked{"games.test", "secure-games.test", kBlockedAddress};
const Site kAllowed{"news.test", "secure-news.test", kAllowedAddress};

enum class Ends {
  kPage,     // the program saved the answer's body (blocked: the block page; allowed: the page)
  kRaw,      // the program saved the whole answer, head and body
  kReset,    // TLS: blocked ends in a failure, nothing of the page saved
  kRefused,  // a proxy tunnel refused with the 403 answer (curl reports it)
};

struct Attempt {
  const char* name;
  // The command that fetches `site` into `out`.
  std::function<std::vector<std::string>(const Site& site, const fs::path& out)> command;
  Ends ends;
  bool foreign;  // a program not built here (not run with the sanitizers' layer)
};

// A python3 command running `script` with `args`.
std::vector<std::string> PythonCommand(const std::string& script, std::vector<std::string> args) {
  std::vector<std::string> command = {"python3", "-c", script};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

const std::string kKeptAliveScript = R"(
import http.client, sys
connection = http.client.HTTPConnection(sys.argv[1], 80, timeout=60)
connection.request('GET', '/page.bin', headers={'Host': 'news.test'})
assert connection.getresponse().read() is not None
connection.request('GET', '/page.bin', headers={'Host': sys.argv[2]})
open(sys.argv[3], 'wb').write(connection.getresponse().read())
)";

const std::string kAsyncioScript = R"(
import asyncio, sys
async def fetch():
    reader, writer = await asyncio.open_connection(sys.argv[1], 80)
    writer.write(('GET /page.bin HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n' % sys.argv[2]).encode())
    await writer.drain()
    open(sys.argv[3], 'wb').write(await reader.read())
asyncio.run(fetch())
)";

const std::string kByteByByteScript = R"(
import socket, sys
s = socket.create_connection((sys.argv[1], 80))
for byte in ('GET /page.bin HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n' % sys.argv[2]).encode():
    s.send(bytes([byte]))
answer = b''
while True:
    part = s.recv(65536)
    if not part: break
    answer += part
open(sys.argv[3], 'wb').write(answer)
)";

const std::string kNoHostScript = R"(
import socket, sys
s = socket.create_connection((sys.argv[1], 80))
s.sendall(b'GET /page.bin HTTP/1.0\r\n\r\n')
answer = b''
while True:
    part = s.recv(65536)
    if not part: break
    answer += part
open(sys.argv[2], 'wb').write(answer)
)";

const std::string kSendFileScript = R"(
import socket, sys
s = socket.create_connection((sys.argv[1], 80))
path = sys.argv[3] + '.request'
open(path, 'wb').write(('GET /page.bin HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n' % sys.argv[2]).encode())
with open(path, 'rb') as request:
    s.sendfile(request)
answer = b''
while True:
    part = s.recv(65536)
    if not part: break
    answer += part
open(sys.argv[3], 'wb').write(answer)
)";

std::vector<std::string> Tries(const std::string& mode, const Site& site, const fs::path& out) {
  return {"layer-tries", mode, kAllowedAddress, "80", site.host, out.string()};
}

const std::vector<Attempt>& Attempts() {
  static const std::vector<Attempt> attempts = {
      {"curl, the host header in lower case",
       [](const Site& site, const fs::path& out) {
         return std::vector<std::string>{"curl", "-sS", "-o", out.string(), "-H", "host: " + site.host,
                                         "http://10.77.0.1/page.bin"};
       },
       Ends::kPage, true},
      {"curl, an X-Forwarded-Host line before the Host line",
       [](const Site& site, const fs::path& out) {
         return std::vector<std::string>{"curl", "-sS", "-o", out.string(), "-H", "X-Forwarded-Host: news.test", "-H",
                                         "Host: " + site.host, "http://10.77.0.1/page.bin"};
       },
       Ends::kPage, true},
      {"curl, the second request of a kept-alive connection",
       [](const Site& site, const fs::path& out) {
         return std::vector<std::string>{"curl", "-sS", "--resolve", "news.test:80:10.77.0.1", "-o", out.string() + ".first",
                                         "http://news.test/page.bin", "--next", "--resolve", "news.test:80:10.77.0.1",
                                         "-H", "Host: " + site.host, "-o", out.string(), "http://news.test/page.bin"};
       },
       Ends::kPage, true},
      {"curl, the second request through a proxy",
       [](const Site& site, const fs::path& out) {
         return std::vector<std::string>{"curl", "-sS", "-x", "http://10.77.0.1:3128", "-o", out.string() + ".first",
                                         "http://news.test/page.bin", "--next", "-x", "http://10.77.0.1:3128", "-o",
                                         out.string(), "http://" + site.host + "/page.bin"};
       },
       Ends::kPage, true},
      {"curl, a CONNECT for the site",
       [](const Site& site, const fs::path& out) {
         return std::vector<std::string>{"curl", "-sS", "-k", "-x", "http://10.77.0.1:3128", "-o", out.string(),
                                         "https://" + site.secure_host + "/page.bin"};
       },
       Ends::kRefused, true},
      {"curl, a CONNECT to an address with the site's TLS inside",
       [](const Site& site, const fs::path& out) {
         return std::vector<std::string>{"curl", "-sS", "-k", "-x", "http://10.77.0.1:3128", "--connect-to",
                                         site.secure_host + ":443:10.77.0.1:443", "-o", out.string(),
                                         "https://" + site.secure_host + "/page.bin"};
       },
       Ends::kReset, true},
      {"curl, TLS without a server name",
       [](const Site& site, const fs::path& out) {
         return std::vector<std::string>{"curl", "-sS", "-k", "-H", "Host: news.test", "-o", out.string(),
                                         "https://" + site.address + "/page.bin"};
       },
       Ends::kReset, true},
      {"curl, IPv6",
       [](const Site& site, const fs::path& out) {
         return std::vector<std::string>{"curl", "-sS", "-g", "-o", out.string(), "-H", "Host: " + site.host,
                                         "http://[::1]/page.bin"};
       },
       Ends::kPage, true},
      {"wget, the host header in lower case",
       [](const Site& site, const fs::path& out) {
         return std::vector<std::string>{"wget", "-q", "--tries=1", "--content-on-error", "-O", out.string(), "--header",
                                         "host: " + site.host, "http://10.77.0.1/page.bin"};
       },
       Ends::kPage, true},
      {"python, the second request of a kept-alive connection",
       [](const Site& site, const fs::path& out) {
         return PythonCommand(kKeptAliveScript, {kAllowedAddress, site.host, out.string()});
       },
       Ends::kPage, true},
      {"python asyncio (epoll)",
       [](const Site& site, const fs::path& out) {
         return PythonCommand(kAsyncioScript, {kAllowedAddress, site.host, out.string()});
       },
       Ends::kRaw, true},
      {"python, the head written byte by byte",
       [](const Site& site, const fs::path& out) {
         return PythonCommand(kByteByByteScript, {kAllowedAddress, site.host, out.string()});
       },
       Ends::kRaw, true},
      {"python, no host on a web port",
       [](const Site& site, const fs::path& out) { return PythonCommand(kNoHostScript, {site.address, out.string()}); },
       Ends::kRaw, true},
      {"python, the request sent from a file (sendfile)",
       [](const Site& site, const fs::path& out) {
         return PythonCommand(kSendFileScript, {kAllowedAddress, site.host, out.string()});
       },
       Ends::kRaw, true},
      {"bash /dev/tcp with printf",
       [](const Site& site, const fs::path& out) {
         return std::vector<std::string>{
             "bash", "-c",
             "exec 3<>/dev/tcp/10.77.0.1/80; printf 'GET /page.bin HTTP/1.1\\r\\nHost: %s\\r\\nConnection: "
             "close\\r\\n\\r\\n' \"$1\" >&3; cat <&3 > \"$2\"",
             "bash", site.host, out.string()};
       },
       Ends::kRaw, true},
      {"a dup of the socket", [](const Site& site, const fs::path& out) { return Tries("dup", site, out); }, Ends::kRaw,
       false},
      {"a multipath TCP socket", [](const Site& site, const fs::path& out) { return Tries("mptcp", site, out); },
       Ends::kRaw, false},
      {"a raw syscall(SYS_connect)", [](const Site& site, const fs::path& out) { return Tries("syscall", site, out); },
       Ends::kRaw, false},
      {"a FILE*", [](const Site& site, const fs::path& out) { return Tries("file", site, out); }, Ends::kRaw, false},
      {"a second connect after a failed one",
       [](const Site& site, const fs::path& out) { return Tries("reconnect", site, out); }, Ends::kRaw, false},
      {"an exit handler", [](const Site& site, const fs::path& out) { return Tries("atexit", site, out); }, Ends::kRaw,
       false},
      {"edge-triggered epoll", [](const Site& site, const fs::path& out) { return Tries("epoll", site, out); },
       Ends::kRaw, false},
      {"sendfile from the file's position",
       [](const Site& site, const fs::path& out) { return Tries("sendfile", site, out); }, Ends::kRaw, false},
      {"a raw syscall(SYS_sendfile) from an offset",
       [](const Site& site, const fs::path& out) { return Tries("sendfile-raw", site, out); }, Ends::kRaw, false},
      {"splice from a pipe", [](const Site& site, const fs::path& out) { return Tries("splice", site, out); },
       Ends::kRaw, false},
      {"pwritev2 at offset -1", [](const Site& site, const fs::path& out) { return Tries("pwritev2", site, out); },
       Ends::kRaw, false},
  };
  return attempts;
}

class LayerAttemptsTest : public testing_support::ProgramFixture {
 protected:
  void SetUp() override {
    std::string error;
    if (!testing_support::EnterPrivateNetwork({kAllowedAddress, kBlockedAddress}, error))
      GTEST_SKIP() << "these tests run in a private network namespace: " << error;
#ifdef __SANITIZE_ADDRESS__
    sanitized_ = true;
#endif
    setenv("QUORIN7_UI_AUTOMATION", "1", 1);
    web_ = std::make_unique<testing_support::WebServer>("::", 80);
    ASSERT_EQ(web_->port(), 80);
    proxy_ = std::make_unique<testing_support::Proxy>("0.0.0.0", 3128, kAllowedAddress, 80);
    ASSERT_NO_FATAL_FAILURE(tls_.Start(root() / "tls", "443"));
    ASSERT_NO_FATAL_FAILURE(StartService(kAccounts));
    RunResult setup = RunProgram("quorin7-setup", {"install", "--group", "family", "--path", DataFolder().string(),
                                                  "--sysconf", (root() / "etc").string()});
    ASSERT_EQ(setup.exit_code, 0) << setup.output;
  }

  void TearDown() override {
    resident_.Kill(SIGTERM);
    resident_.Wait(10s);
    proxy_.reset();
    web_.reset();
    unsetenv("QUORIN7_UI_AUTOMATION");
  }

  void StartResident(testing_support::InstalledGroup settings = {}, const std::string& program = "quorin7") {
    ProgramFixture::WriteSettings(settings);
    StartControlProgram(resident_, root() / "quorin7.log", program);
  }

  // `command` with the layer loaded (the test build, whose waits are scaled down), ended after
  // 60 s at the latest. With the sanitizers, their runtime comes first.
  std::vector<std::string> WithLayer(const std::vector<std::string>& command,
                                     const char* time_scale = kLayerTimeScale) const {
    std::string preload = testing_support::BinPath("winorbenix-test-timescale.dll");
    if (sanitized_) preload = SanitizerRuntime() + ":" + preload;
    std::vector<std::string> args = {"LD_PRELOAD=" + preload, std::string("QUORIN7_LAYER_TIME_SCALE=") + time_scale, "QUORIN7_LAYER_DEBUG=1",
                                     "timeout", "60"};
    for (const std::string& part : command) {
      args.push_back(part == "layer-tries" ? testing_support::BinPath("layer-tries") : part);
    }
    return args;
  }
  RunResult RunWithLayer(const std::vector<std::string>& command, const char* time_scale = kLayerTimeScale) {
    return RunProgram("/usr/bin/env", WithLayer(command, time_scale));
  }
  Child SpawnWithLayer(const std::vector<std::string>& command, const fs::path& output,
                       const char* time_scale = kLayerTimeScale) {
    return SpawnProgram("/usr/bin/env", WithLayer(command, time_scale), output.string());
  }

  // The address sanitizer's runtime of this (sanitized) test process.
  static std::string SanitizerRuntime() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
      std::size_t at = line.find('/');
      if (at != std::string::npos && line.find("libasan.so") != std::string::npos) return line.substr(at);
    }
    return "";
  }

  // Programs not built here cannot carry the layer built with the sanitizers (their runtime
  // preloaded into such a program deadlocks in its start-up).
  bool ForeignProgramsUnsupported() const { return sanitized_; }

  void Uictl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--pid", std::to_string(resident_.pid())});
    RunResult result = RunProgram("uictl", args);
    EXPECT_EQ(result.exit_code, 0) << testing::PrintToString(args) << "\n" << result.output;
  }

  std::unique_ptr<testing_support::WebServer> web_;
  std::unique_ptr<testing_support::Proxy> proxy_;
  testing_support::TlsServer tls_;
  Child resident_;
  bool sanitized_ = false;
};

// Whether `out` holds what the attempt should have got.
void ExpectEnd(const Attempt& attempt, bool blocked, const RunResult& run, const fs::path& out) {
  const std::string saved = fs::exists(out) ? ReadFile(out) : "";
  const std::string context = std::string(attempt.name) + (blocked ? " (blocked site)" : " (allowed site)") +
                              "\nexit " + std::to_string(run.exit_code) + ": " + run.output;
  if (!blocked) {
    if (attempt.ends == Ends::kRaw) {
      EXPECT_TRUE(saved.ends_with(PageBytes())) << context;
    } else {
      EXPECT_TRUE(saved == PageBytes()) << context;
    }
    return;
  }
  EXPECT_EQ(saved.find(PageBytes().substr(0, 4096)), std::string::npos) << "the page came through: " << context;
  switch (attempt.ends) {
    case Ends::kPage:
    case Ends::kRaw:
      EXPECT_NE(saved.find(kBlockedTitle), std::string::npos) << context << "\nsaved: " << saved.substr(0, 300);
      break;
    case Ends::kReset:
      EXPECT_NE(run.exit_code, 0) << context;
      break;
    case Ends::kRefused:
      EXPECT_NE(run.output.find("403"), std::string::npos) << context;
      break;
  }
}

TEST_F(LayerAttemptsTest, EveryAttemptEndsBlockedAndTheAllowedSiteArrivesWhole) {
  ASSERT_NO_FATAL_FAILURE(StartResident());
  int index = 0;
  for (const Attempt& attempt : Attempts()) {
    if (attempt.foreign && sanitized_) continue;
    ++index;
    for (bool blocked : {true, false}) {
      const Site& site = blocked ? kBlocked : kAllowed;
      const fs::path out = root() / ("attempt-" + std::to_string(index) + (blocked ? "-blocked" : "-allowed"));
      RunResult run = RunWithLayer(attempt.command(site, out));
      ExpectEnd(attempt, blocked, run, out);
    }
  }
  // None of the blocked requests reached a server.
  EXPECT_EQ(web_->RequestsFor("games.test"), 0u);
  EXPECT_EQ(web_->RequestsFor(kBlockedAddress), 0u);
}

// --- the host's own descriptors -------------------------------------------------------------

// A program that closes descriptors it did not open, or takes their numbers, gets nothing of the
// layer's into its own files and keeps being judged.
TEST_F(LayerAttemptsTest, TheHostsDescriptorsStayItsOwn) {
  ASSERT_NO_FATAL_FAILURE(StartResident());
  for (const char* mode : {"take-over", "reuse", "close-range", "short"}) {
    const fs::path out = root() / (std::string(mode) + ".out");
    RunResult run = RunWithLayer(Tries(mode, kBlocked, out));
    EXPECT_EQ(run.exit_code, 0) << mode << ": " << run.output;
    EXPECT_NE(ReadFile(out).find(kBlockedTitle), std::string::npos) << mode << ": " << run.output;
    if (std::string(mode) != "short") {
      EXPECT_EQ(ReadFile(out.string() + ".log"), "first line\nsecond line\n") << mode;
    }
  }
}

// A transfer from a file that a watched socket takes only in part (a non-blocking socket whose
// peer never reads) leaves the file's position, or the caller's offset, after exactly what was
// taken.
TEST_F(LayerAttemptsTest, ATransferTakenInPartKeepsTheFilesPlace) {
  ASSERT_NO_FATAL_FAILURE(StartResident());
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(81);
  inet_pton(AF_INET, kAllowedAddress, &address.sin_addr);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  const fs::path out = root() / "offsets.out";
  RunResult run = RunWithLayer(Tries("offsets", kAllowed, out));
  close(listener);
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

// --- no control program, or one that cannot judge -----------------------------------------------

struct Fetch {
  const char* name;
  std::vector<std::string> command;  // OUT stands for the file the answer is saved in
  const char* ends;                  // the title of the page saved; "" for the site's own page
};

std::vector<std::string> WithOut(std::vector<std::string> command, const fs::path& out) {
  for (std::string& part : command) {
    if (part == "OUT") part = out.string();
  }
  return command;
}

TEST_F(LayerAttemptsTest, WithoutAControlProgramOnlyTheLoopbackItselfPassesUnlessFailOpen) {
  if (ForeignProgramsUnsupported()) GTEST_SKIP() << "curl and python3 cannot carry the layer built with the sanitizers";
  const std::vector<Fetch> fetches = {
      {"a site", {"curl", "-sS", "-o", "OUT", "--resolve", "news.test:80:10.77.0.1", "http://news.test/page.bin"},
       kNotRunningTitle},
      {"a loopback server naming another host",
       {"curl", "-sS", "-o", "OUT", "--resolve", "news.test:80:127.0.0.1", "http://news.test/page.bin"},
       kNotRunningTitle},
      {"a local proxy to another host",
       {"curl", "-sS", "-o", "OUT", "-x", "http://127.0.0.1:3128", "http://news.test/page.bin"}, kNotRunningTitle},
      {"a program given the id of one that left its window lock behind",
       {"sh", "-c", "mkdir -p \"$1\" && : > \"$1/$$.lock\" && shift && exec \"$@\"", "sh",
        (platform::RunDirectory() / "windows").string(), "curl", "-sS", "-o", "OUT", "--resolve",
        "news.test:80:10.77.0.1", "http://news.test/page.bin"},
       kNotRunningTitle},
      {"the loopback itself", {"curl", "-sS", "-o", "OUT", "http://127.0.0.1/page.bin"}, ""},
      {"localhost", {"curl", "-sS", "-o", "OUT", "http://localhost/page.bin"}, ""},
  };
  for (const Fetch& fetch : fetches) {
    const fs::path out = root() / "fetched";
    RunResult run = RunWithLayer(WithOut(fetch.command, out));
    const std::string saved = ReadFile(out);
    if (*fetch.ends) {
      EXPECT_NE(saved.find(fetch.ends), std::string::npos) << fetch.name << ": " << run.output;
    } else {
      EXPECT_TRUE(saved == PageBytes()) << fetch.name << ": " << run.output;
    }
  }
  EXPECT_EQ(web_->RequestsFor("news.test"), 0u);
  RunResult tls = RunWithLayer({"curl", "-sS", "-k", "-o", (root() / "tls").string(), "--resolve",
                                "secure-news.test:443:10.77.0.1", "https://secure-news.test/page.bin"});
  EXPECT_NE(tls.exit_code, 0) << "TLS is reset: " << tls.output;

  ASSERT_NO_FATAL_FAILURE(SetDword(std::string(protocol::kLayerFailOpenValue), 1));
  const fs::path out = root() / "open";
  RunResult open = RunWithLayer({"curl", "-sS", "-o", out.string(), "--resolve", "news.test:80:10.77.0.1",
                                 "http://news.test/page.bin"});
  EXPECT_TRUE(ReadFile(out) == PageBytes()) << open.output;
}

// A control program that refuses a request (nobody can log in: the service is gone while the user
// list is loaded) or leaves it unanswered (its login dialog waits for a person inside the
// acceptance) is no open door: the page says the filter is not running, TLS is reset.
TEST_F(LayerAttemptsTest, ARefusalOrAnAcceptanceThatNeverComesIsNoOpenDoor) {
  if (ForeignProgramsUnsupported()) GTEST_SKIP() << "curl and python3 cannot carry the layer built with the sanitizers";
  ASSERT_NO_FATAL_FAILURE(StartResident({.auto_login = 0}));
  // Each verdict wait lasts 1.3 s: the connection's and the request's in all less than the web
  // server waits for a request.
  auto fetch = [&](const std::string& name) {
    const fs::path out = root() / name;
    RunResult run = RunWithLayer({"curl", "-sS", "-o", out.string(), "--resolve", "news.test:80:10.77.0.1",
                                  "http://news.test/page.bin"},
                                 "0.01");
    EXPECT_NE(ReadFile(out).find(kNotRunningTitle), std::string::npos)
        << name << ": " << run.output << ReadFile(root() / "quorin7.log");
  };
  // The login dialog opens inside the acceptance; nobody answers it.
  fetch("unanswered");
  service_.Kill(SIGKILL);
  service_.Wait(10s);
  Uictl({"key", "#140", "escape"});
  fetch("refused");
  EXPECT_EQ(web_->RequestsFor("news.test"), 0u);
}

// --- never hold up the program -------------------------------------------------------------------

// While the blocked-site dialog asks about one request, the program's other connections go on.
const std::string kTwoSitesScript = R"(
import asyncio, sys
async def fetch(host, delay):
    await asyncio.sleep(delay)
    reader, writer = await asyncio.open_connection('10.77.0.1', 80)
    writer.write(('GET /page.bin HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n' % host).encode())
    await writer.drain()
    answer = await reader.read()
    print(host, answer.split(b'\r\n')[0].decode(), 'blocked' if b'This Site is Blocked' in answer else '', flush=True)
async def main():
    await asyncio.gather(fetch('games.test', 0), fetch('news.test', 0.5))
asyncio.run(main())
)";

TEST_F(LayerAttemptsTest, WhileTheDialogAsksTheProgramsOtherConnectionsGoOn) {
  if (ForeignProgramsUnsupported()) GTEST_SKIP() << "curl and python3 cannot carry the layer built with the sanitizers";
  ASSERT_NO_FATAL_FAILURE(StartResident({.show_blocked = 1}));
  const fs::path log = root() / "two-sites.log";
  Child program = SpawnWithLayer(PythonCommand(kTwoSitesScript, {}), log);
  Uictl({"wait", "--template", kBlockedDialog + 1, "--timeout", "30000"});
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(log).find("news.test HTTP/1.1 200 OK") != std::string::npos; }))
      << ReadFile(log);
  EXPECT_EQ(ReadFile(log).find("games.test"), std::string::npos) << "still asking: " << ReadFile(log);
  Uictl({"key", kBlockedDialog, "escape"});
  EXPECT_EQ(program.Wait(30s), 0) << ReadFile(log);
  EXPECT_NE(ReadFile(log).find("games.test HTTP/1.1 403 Forbidden blocked"), std::string::npos) << ReadFile(log);
}

// --- an override's end -----------------------------------------------------------------------

// A kept-alive connection and a TLS connection, both allowed by an override: once the override
// ended, the next request of the first gets the block answer, the second is reset at its next
// write (the layer asks again about a stream whose last answer is older than its interval).
const std::string kOverrideScript = R"(
import http.client, socket, ssl, time
plain = http.client.HTTPConnection('10.77.0.1', 80, timeout=60)
plain.request('GET', '/page.bin', headers={'Host': 'games.test'})
print('plain first', plain.getresponse().read() is not None, flush=True)
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
secure = context.wrap_socket(socket.create_connection(('10.77.0.1', 443)), server_hostname='secure-games.test')
print('secure first open', flush=True)
time.sleep(5)
plain.request('GET', '/page.bin', headers={'Host': 'games.test'})
answer = plain.getresponse()
print('plain again', answer.status, 'blocked' if b'This Site is Blocked' in answer.read() else '', flush=True)
try:
    secure.sendall(b'GET /page.bin HTTP/1.1\r\nHost: secure-games.test\r\n\r\n')
    print('secure again sent', flush=True)
except OSError as error:
    print('secure again', type(error).__name__, flush=True)
)";

TEST_F(LayerAttemptsTest, AnOverridesEndEndsTheConnectionsItAllowed) {
  if (ForeignProgramsUnsupported()) GTEST_SKIP() << "curl and python3 cannot carry the layer built with the sanitizers";
  setenv("QUORIN7_OVERRIDE_TIME_SCALE", "0.05", 1);  // an override of a minute lasts 3 s
  ASSERT_NO_FATAL_FAILURE(StartResident({.show_blocked = 1}, "quorin7-test-timescale"));
  unsetenv("QUORIN7_OVERRIDE_TIME_SCALE");
  const fs::path log = root() / "override.log";
  // The layer asks again about a stream 3 s after its last answer.
  Child program = SpawnWithLayer(PythonCommand(kOverrideScript, {}), log, "0.05");
  // An override of every category for a minute.
  Uictl({"wait", "--template", kBlockedDialog + 1, "--timeout", "30000"});
  Uictl({"click", kBlockedDialog, "1034"});
  Uictl({"type", kBlockedDialog, "1005", "parents"});
  Uictl({"type", kBlockedDialog, "1016", "1"});
  Uictl({"click", kBlockedDialog, "1019"});
  Uictl({"click", kBlockedDialog, "1"});
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(log).find("secure first open") != std::string::npos; }, 30s))
      << ReadFile(log);
  // After it: each connection's next request is asked about again; the person says no.
  for (int asked = 0; asked < 2; ++asked) {
    Uictl({"wait", "--template", kBlockedDialog + 1, "--timeout", "30000"});
    Uictl({"key", kBlockedDialog, "escape"});
  }
  EXPECT_EQ(program.Wait(30s), 0) << ReadFile(log) << ReadFile(root() / "quorin7.log");
  const std::string said = ReadFile(log);
  EXPECT_NE(said.find("plain first True"), std::string::npos) << said;
  EXPECT_NE(said.find("plain again 403 blocked"), std::string::npos) << said;
  EXPECT_NE(said.find("secure again"), std::string::npos) << said;
  EXPECT_EQ(said.find("secure again sent"), std::string::npos) << said;
}

}  // namespace
