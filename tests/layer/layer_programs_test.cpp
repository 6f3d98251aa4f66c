// winorbenix.dll inside real programs (curl, wget, python3, headless Chromium), loaded with
// LD_PRELOAD on a private machine root: the stand-in service decides, quorin7 runs headless, a
// loopback HTTP server (this test process) and a loopback TLS server (openssl s_server with a
// self-signed certificate) answer. Nothing leaves the machine: every name is mapped to a local
// address by the programs' own options.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "control/layer/remove_layer.h"
#include "platform/catalog_answer.h"
#include "platform/machine_root.h"
#include "protocol/layer_identity.h"
#include "tests/control/program_fixture.h"
#include "tests/layer/layer_servers.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::CountOf;
using testing_support::FreePort;
using testing_support::PageBytes;
using testing_support::WebServer;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::SpawnProgram;
using testing_support::WaitUntil;
namespace fs = std::filesystem;

// Bits: 0 Adult, 1 Games, 2 News. Ann's mask blocks Games. Her custom rule 9 refuses connections
// to the port given in the accounts (action 0). Ports of the HTTP server are part of the sites'
// addresses (the Host header carries them); TLS sites are judged by their server name alone.
constexpr const char* kAccounts = R"({
  "categories": [{"bit": 0, "name": "Adult"}, {"bit": 1, "name": "Games"}, {"bit": 2, "name": "News"}],
  "default_mask": 0, "default_cache": 1,
  "sites": [
    {"prefix": "http://news.test:HTTP_PORT/", "categories": ["News"], "cache": 1},
    {"prefix": "http://games.test:HTTP_PORT/", "categories": ["Games"], "cache": 1},
    {"prefix": "http://secure-news.test/", "categories": ["News"], "cache": 1},
    {"prefix": "http://secure-games.test/", "categories": ["Games"], "cache": 1}
  ],
  "groups": [{
    "name": "family", "GPW": "parents", "OVERRIDE": 2,
    "users": [{"name": "ann", "UPW": "annpw", "MASK": 2, "PASS": "SID=ann-1",
               "CRULE": ["9:0:127.0.0.1:REFUSED_PORT:*:Refused port"]}]
  }]
})";

constexpr const char* kBlockedTitle = "This Site is Blocked";
constexpr const char* kBlockedDialog = "#1036";
constexpr const char* kPlainPage = "plain page content";
constexpr const char* kSecurePage = "secure page content";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class LayerProgramsTest : public testing_support::ProgramFixture {
 protected:
  void SetUp() override {
#ifdef __SANITIZE_ADDRESS__
    // A layer built with the address sanitizer needs its runtime loaded first in the host program,
    // which curl, wget, python3 and Chromium are not built for; the normal build runs these.
    GTEST_SKIP() << "the layer built with the sanitizers cannot be loaded into programs built without them";
#endif
    setenv("QUORIN7_UI_AUTOMATION", "1", 1);
    web_ = std::make_unique<WebServer>("127.0.0.1");
    refused_port_ = FreePort();
    std::string accounts = Replace(kAccounts, "HTTP_PORT", std::to_string(web_->port()));
    ASSERT_NO_FATAL_FAILURE(StartService(Replace(accounts, "REFUSED_PORT", std::to_string(refused_port_)).c_str()));
    // quorin7-setup places the layer and installs it in the catalog (quorin7 -install).
    RunResult setup = RunProgram("quorin7-setup", {"install", "--group", "family", "--path", DataFolder().string(),
                                                  "--sysconf", (root() / "etc").string()});
    ASSERT_EQ(setup.exit_code, 0) << setup.output;
    layer_ = platform::WindowsDirectory() / "system" / "winorbenix.dll";
    ASSERT_TRUE(fs::exists(layer_));
  }

  void TearDown() override {
    resident_.Kill(SIGTERM);
    resident_.Wait(10s);
    web_.reset();
    unsetenv("QUORIN7_UI_AUTOMATION");
  }

  void StartResident(std::uint32_t show_blocked = 0) {
    ProgramFixture::WriteSettings({.show_blocked = show_blocked});
    StartControlProgram(resident_, ResidentLog());
  }
  fs::path ResidentLog() const { return root() / "quorin7.log"; }

  // `program` and its arguments with the layer loaded, ended after 90 s at the latest.
  std::vector<std::string> WithLayer(const std::vector<std::string>& command) const {
    std::vector<std::string> args = {"LD_PRELOAD=" + layer_.string(), "timeout", "90"};
    args.insert(args.end(), command.begin(), command.end());
    return args;
  }
  RunResult RunWithLayer(const std::vector<std::string>& command) { return RunProgram("/usr/bin/env", WithLayer(command)); }

  std::string HttpUrl(const std::string& host, const std::string& path = "/page.bin") const {
    return "http://" + host + ":" + std::to_string(web_->port()) + path;
  }

  // curl fetching `url` into `file`, with every name mapped to 127.0.0.1; its exit code.
  RunResult Curl(const std::string& url, const fs::path& file, std::vector<std::string> more = {}) {
    std::string host = url.substr(url.find("//") + 2);
    host = host.substr(0, host.find('/'));
    std::vector<std::string> command = {"curl", "-sS", "-k", "-o", file.string(), "-w", "%{http_code}",
                                        "--resolve", host + ":127.0.0.1", url};
    command.insert(command.end(), more.begin(), more.end());
    return RunWithLayer(command);
  }

  void StartTlsServer() {
    tls_port_ = FreePort();
    tls_server_.Start(TlsRoot(), "127.0.0.1:" + std::to_string(tls_port_));
  }
  fs::path TlsRoot() const { return root() / "tls"; }
  std::string HttpsUrl(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(tls_port_) + "/page.bin";
  }

  std::size_t Accepted(const std::string& pid) {
    return CountOf(ReadFile(ResidentLog()), "accepted Layer->SSEvent->" + pid + "->");
  }

  std::unique_ptr<WebServer> web_;
  int refused_port_ = 0;
  int browsers_ = 0;
  int tls_port_ = 0;
  fs::path layer_;
  Child resident_;
  testing_support::TlsServer tls_server_;
};

// --- the same judgement through every kind of program ---------------------------------------

struct Client {
  const char* name;
  // The command that fetches URL (a host mapped to 127.0.0.1 by the caller's --resolve or proxy-less
  // direct address) into FILE; HOST is the name, PORT the port.
  std::vector<std::string> (*command)(const std::string& url, const std::string& host, int port, const fs::path& file);
};

std::vector<std::string> CurlCommand(const std::string& url, const std::string& host, int port, const fs::path& file) {
  return {"curl", "-sS", "-o", file.string(), "--resolve", host + ":" + std::to_string(port) + ":127.0.0.1", url};
}

// wget and urllib have no name mapping of their own: they connect to 127.0.0.1 and send the
// site's name in the Host header.
std::vector<std::string> WgetCommand(const std::string& url, const std::string& host, int port, const fs::path& file) {
  std::string direct = Replace(url, host + ":", "127.0.0.1:");
  (void)port;
  return {"wget", "-q", "--tries=1", "--content-on-error", "-O", file.string(), "--header", "Host: " + host + ":" +
          std::to_string(port), direct};
}

std::vector<std::string> PythonCommand(const std::string& url, const std::string& host, int port, const fs::path& file) {
  std::string direct = Replace(url, host + ":", "127.0.0.1:");
  std::string script =
      "import sys, urllib.request, urllib.error\n"
      "request = urllib.request.Request(sys.argv[1], headers={'Host': sys.argv[2]})\n"
      "try:\n"
      "    body = urllib.request.urlopen(request, timeout=60).read()\n"
      "except urllib.error.HTTPError as error:\n"
      "    body = error.read()\n"
      "open(sys.argv[3], 'wb').write(body)\n";
  return {"python3", "-c", script, direct, host + ":" + std::to_string(port), file.string()};
}

class LayerClientsTest : public LayerProgramsTest, public ::testing::WithParamInterface<Client> {};

TEST_P(LayerClientsTest, AllowedPageArrivesWholeAndBlockedSiteGetsThe403Page) {
  ASSERT_NO_FATAL_FAILURE(StartResident());
  const Client& client = GetParam();
  fs::path allowed = root() / "allowed.out";
  fs::path blocked = root() / "blocked.out";
  RunResult a = RunWithLayer(client.command(HttpUrl("news.test"), "news.test", web_->port(), allowed));
  RunResult b = RunWithLayer(client.command(HttpUrl("games.test"), "games.test", web_->port(), blocked));

  EXPECT_TRUE(ReadFile(allowed) == PageBytes()) << a.output;
  EXPECT_NE(ReadFile(blocked).find(kBlockedTitle), std::string::npos) << b.output << ReadFile(blocked);
  EXPECT_EQ(web_->RequestsFor("games.test:" + std::to_string(web_->port())), 0u) << "the blocked request never left";
  EXPECT_EQ(web_->RequestsFor("news.test:" + std::to_string(web_->port())), 1u);
}

std::string NameOfClient(const ::testing::TestParamInfo<Client>& test) { return test.param.name; }

INSTANTIATE_TEST_SUITE_P(Programs, LayerClientsTest,
                         ::testing::Values(Client{"curl", CurlCommand}, Client{"wget", WgetCommand},
                                           Client{"python3", PythonCommand}),
                         NameOfClient);

TEST_F(LayerProgramsTest, CurlSeesThe403StatusAndACustomRuleRefusesTheConnection) {
  ASSERT_NO_FATAL_FAILURE(StartResident());
  RunResult blocked = Curl(HttpUrl("games.test"), root() / "blocked.out");
  EXPECT_EQ(blocked.exit_code, 0) << blocked.output;
  EXPECT_EQ(blocked.output, "403");

  // Rule 9 (action 0) refuses connections to its port before they open: curl cannot connect.
  WebServer refused("127.0.0.1");
  std::string url = "http://127.0.0.1:" + std::to_string(refused_port_) + "/page.bin";
  RunResult refused_run = RunWithLayer({"curl", "-sS", "-o", (root() / "refused.out").string(), url});
  EXPECT_EQ(refused_run.exit_code, 7) << refused_run.output;  // "Failed to connect"
}

TEST_F(LayerProgramsTest, HttpsSitesAreJudgedByTheirServerName) {
  ASSERT_NO_FATAL_FAILURE(StartTlsServer());
  ASSERT_NO_FATAL_FAILURE(StartResident());
  fs::path allowed = root() / "allowed.out";
  RunResult a = Curl(HttpsUrl("secure-news.test"), allowed);
  EXPECT_EQ(a.exit_code, 0) << a.output;
  EXPECT_TRUE(ReadFile(allowed) == PageBytes());

  RunResult b = Curl(HttpsUrl("secure-games.test"), root() / "blocked.out");
  EXPECT_NE(b.exit_code, 0) << "the blocked TLS connection is reset\n" << b.output;
  EXPECT_FALSE(fs::exists(root() / "blocked.out") && ReadFile(root() / "blocked.out") == PageBytes());
}

// --- a real browser -----------------------------------------------------------------------------

TEST_F(LayerProgramsTest, HeadlessChromiumLoadsAllowedPagesAndNotBlockedOnes) {
  ASSERT_NO_FATAL_FAILURE(StartTlsServer());
  std::ofstream(TlsRoot() / "index.html") << "<html><body><p>" << kSecurePage << "</p></body></html>";
  ASSERT_NO_FATAL_FAILURE(StartResident());
  auto dom = [&](const std::string& url) {
    fs::path profile = root() / ("chromium-" + std::to_string(++browsers_));
    return RunWithLayer({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                         "--no-first-run", "--disable-background-networking", "--disable-component-update",
                         "--disable-sync", "--user-data-dir=" + profile.string(),
                         "--host-resolver-rules=MAP * 127.0.0.1", "--ignore-certificate-errors", "--dump-dom", url})
        .output;
  };
  std::string allowed = dom(HttpUrl("news.test", "/index.html"));
  EXPECT_NE(allowed.find(kPlainPage), std::string::npos) << allowed;
  std::string blocked = dom(HttpUrl("games.test", "/index.html"));
  EXPECT_EQ(blocked.find(kPlainPage), std::string::npos) << blocked;
  EXPECT_NE(blocked.find(kBlockedTitle), std::string::npos) << blocked;

  std::string secure = dom("https://secure-news.test:" + std::to_string(tls_port_) + "/index.html");
  EXPECT_NE(secure.find(kSecurePage), std::string::npos) << secure;
  std::string secure_blocked = dom("https://secure-games.test:" + std::to_string(tls_port_) + "/index.html");
  EXPECT_EQ(secure_blocked.find(kSecurePage), std::string::npos) << secure_blocked;
  EXPECT_EQ(web_->RequestsFor("games.test:" + std::to_string(web_->port())), 0u);
}

// --- installed or not, control program or not ----------------------------------------------------

TEST_F(LayerProgramsTest, WithoutTheCatalogEntryTheLayerDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartResident());
  ASSERT_TRUE(control::RemoveLayer());  // what the uninstall does
  struct State {
    const char* name;
    bool remove_catalog_file;
  };
  for (State state : {State{"entry removed", false}, State{"no catalog at all", true}}) {
    if (state.remove_catalog_file) fs::remove(root() / "winsock.db");
    fs::path file = root() / "blocked.out";
    RunResult run = Curl(HttpUrl("games.test"), file);
    EXPECT_EQ(run.output, "200") << state.name;
    EXPECT_TRUE(ReadFile(file) == PageBytes()) << state.name;
  }
  EXPECT_FALSE(fs::exists(root() / "winsock.db")) << "the layer creates no catalog";
  EXPECT_EQ(CountOf(ReadFile(ResidentLog()), "accepted"), 0u) << "nothing was asked";
}

// The control program publishes whether the catalog holds the layer, and a fresh program's layer
// believes it only while it matches the catalog: a stale "not held" (published while the entry
// was away) or a spoilt file costs the catalog read, and the request is judged all the same.
TEST_F(LayerProgramsTest, AStaleOrSpoiltCatalogAnswerDoesNotSwitchTheLayerOff) {
  ASSERT_NO_FATAL_FAILURE(StartResident());
  const fs::path answer = platform::RunDirectory() / "catalog-answer";
  ASSERT_TRUE(WaitUntil([&] { return platform::PublishedCatalogAnswer(protocol::kLayerProviderId) == true; }, 10s))
      << "the control program publishes the catalog's answer";
  const std::string catalog = ReadFile(root() / "winsock.db");
  ASSERT_TRUE(control::RemoveLayer());
  fs::remove(answer);
  ASSERT_TRUE(platform::PublishCatalogAnswer(protocol::kLayerProviderId));
  const std::string not_held = ReadFile(answer);
  std::ofstream(root() / "winsock.db", std::ios::binary | std::ios::trunc) << catalog;  // the entry is back
  const struct {
    const char* what;
    std::string bytes;
  } answers[] = {{"stale: not held", not_held}, {"garbage", std::string(not_held.size(), 'x')}};
  for (const auto& a : answers) {
    std::ofstream(answer, std::ios::binary | std::ios::trunc) << a.bytes;
    RunResult run = Curl(HttpUrl("games.test"), root() / "blocked.out");
    EXPECT_EQ(run.output, "403") << a.what;
  }
}

// Where the layer is loaded into every program, the control program carries it too: its own
// service queries must go straight through, not wait for a control program that is itself.
TEST_F(LayerProgramsTest, TheControlProgramsOwnConnectionsAreNotJudged) {
  setenv("LD_PRELOAD", layer_.c_str(), 1);
  setenv("QUORIN7_LAYER_DEBUG", "1", 1);
  StartResident();
  unsetenv("LD_PRELOAD");
  unsetenv("QUORIN7_LAYER_DEBUG");
  RunResult blocked = Curl(HttpUrl("games.test"), root() / "blocked.out");
  EXPECT_EQ(blocked.output, "403");
  std::string log = ReadFile(ResidentLog());
  EXPECT_NE(log.find("catalog read: installed"), std::string::npos) << "the layer is loaded\n" << log;
  EXPECT_EQ(log.find("no control program"), std::string::npos) << log;
  EXPECT_NE(log.find("logged in as ann"), std::string::npos) << log;
}

// --- many requests, threads and processes -------------------------------------------------------

// 200 fresh-connection requests from 20 threads, every second one to the blocked site.
constexpr const char* kThreadsScript = R"(
import os, sys, urllib.request, urllib.error
from concurrent.futures import ThreadPoolExecutor
port, expected = sys.argv[1], open(sys.argv[2], 'rb').read()
def fetch(i):
    site = ('news.test' if i % 2 == 0 else 'games.test') + ':' + port
    request = urllib.request.Request('http://127.0.0.1:%s/p%d.bin' % (port, i), headers={'Host': site})
    try:
        with urllib.request.urlopen(request, timeout=120) as answer:
            return i, answer.status, answer.read()
    except urllib.error.HTTPError as error:
        return i, error.code, error.read()
counts = {'allowed': 0, 'blocked': 0, 'wrong': 0}
with ThreadPoolExecutor(max_workers=20) as pool:
    for i, status, body in pool.map(fetch, range(200)):
        if i % 2 == 0 and status == 200 and body == expected:
            counts['allowed'] += 1
        elif i % 2 == 1 and status == 403 and b'This Site is Blocked' in body:
            counts['blocked'] += 1
        else:
            counts['wrong'] += 1
print('pid %d allowed %d blocked %d wrong %d' % (os.getpid(), counts['allowed'], counts['blocked'], counts['wrong']))
)";

TEST_F(LayerProgramsTest, TwoHundredRequestsFromManyThreadsEachGetTheirVerdict) {
  ASSERT_NO_FATAL_FAILURE(StartResident());
  std::ofstream(root() / "expected.bin", std::ios::binary) << PageBytes();
  RunResult run = RunWithLayer({"python3", "-c", kThreadsScript, std::to_string(web_->port()),
                                (root() / "expected.bin").string()});
  std::smatch match;
  ASSERT_TRUE(std::regex_search(run.output, match, std::regex("pid (\\d+) (allowed .*)"))) << run.output;
  EXPECT_EQ(match[2].str(), "allowed 100 blocked 100 wrong 0");
  // Each request was asked about twice: its connection and its request head.
  EXPECT_EQ(Accepted(match[1].str()), 400u);
  EXPECT_EQ(web_->RequestsFor("games.test:" + std::to_string(web_->port())), 0u);
}

constexpr const char* kForkScript = R"(
import os, sys, urllib.request, urllib.error
def fetch(site):
    request = urllib.request.Request('http://127.0.0.1:%s/page.bin' % sys.argv[1], headers={'Host': site + ':' + sys.argv[1]})
    try:
        return urllib.request.urlopen(request, timeout=120).status
    except urllib.error.HTTPError as error:
        return error.code
print('parent %d %d' % (os.getpid(), fetch('news.test')), flush=True)
child = os.fork()
if child == 0:
    print('child %d %d' % (os.getpid(), fetch('games.test')), flush=True)
    os._exit(0)
os.waitpid(child, 0)
print('parent again %d' % fetch('news.test'), flush=True)
)";

TEST_F(LayerProgramsTest, AForkedChildIsJudgedUnderItsOwnProcessId) {
  ASSERT_NO_FATAL_FAILURE(StartResident());
  RunResult run = RunWithLayer({"python3", "-c", kForkScript, std::to_string(web_->port())});
  std::smatch parent, child;
  ASSERT_TRUE(std::regex_search(run.output, parent, std::regex("parent (\\d+) 200"))) << run.output;
  ASSERT_TRUE(std::regex_search(run.output, child, std::regex("child (\\d+) 403"))) << run.output;
  EXPECT_NE(run.output.find("parent again 200"), std::string::npos) << run.output;
  EXPECT_EQ(Accepted(parent[1].str()), 4u);
  EXPECT_EQ(Accepted(child[1].str()), 2u);
  // The child numbers its own requests from 1.
  EXPECT_NE(ReadFile(ResidentLog()).find("accepted Layer->SSEvent->" + child[1].str() + "->1\n"), std::string::npos);
}

// --- the blocked-site dialog --------------------------------------------------------------------

TEST_F(LayerProgramsTest, ProgramWaitsWhileTheDialogGrantsAnOverride) {
  ASSERT_NO_FATAL_FAILURE(StartResident(/*show_blocked=*/1));
  fs::path file = root() / "overridden.out";
  std::string url = HttpUrl("games.test");
  Child curl = SpawnProgram("/usr/bin/env", WithLayer({"curl", "-sS", "-o", file.string(), "--resolve",
                                                      "games.test:" + std::to_string(web_->port()) + ":127.0.0.1", url}),
                            (root() / "curl.log").string());
  auto ui = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--pid", std::to_string(resident_.pid())});
    RunResult result = RunProgram("uictl", args);
    EXPECT_EQ(result.exit_code, 0) << testing::PrintToString(args) << "\n" << result.output;
  };
  ui({"wait", "--template", kBlockedDialog + 1, "--timeout", "30000"});
  EXPECT_FALSE(curl.Wait(0ms).has_value()) << "curl waits through the interim verdict";
  ui({"click", kBlockedDialog, "1034"});
  ui({"type", kBlockedDialog, "1005", "parents"});
  ui({"type", kBlockedDialog, "1016", "1"});
  ui({"click", kBlockedDialog, "1017"});
  ui({"click", kBlockedDialog, "1"});
  EXPECT_EQ(curl.Wait(60s), 0) << ReadFile(root() / "curl.log");
  EXPECT_TRUE(ReadFile(file) == PageBytes());
}

}  // namespace
