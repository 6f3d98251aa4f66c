/*
 * Tests HttpSession and HttpResponse end to end against local servers. A cpp-httplib WebServer
 * serves ordinary routes. RawHttpServer sends hand-written bytes for timing, breakage and oversize
 * cases. FakeProxy, built on RawHttpServer, records each Proxy-Authorization and answers 407
 * unless the header matches. Each test opens a URL with OpenUrl, drains lines with ReadLine, and
 * checks status, error and error_detail; failures before any answer give status 0. HttpClientTest
 * clears the proxy environment variables around every test, and the machine root supplies the
 * hosts file that redirects connections.
 */
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <future>
#include <thread>

#include "tests/platform/raw_http_server.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace std::chrono_literals;
using platform::HttpError;
using platform::LineEnd;
using platform::ProxyPromptAnswer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing_support::RawConnection;
using testing_support::RawHttpServer;
using Lines = std::vector<std::string>;

constexpr const char* kAgent = "Quorin7 test";

// A cpp-httplib server on a free loopback port, its routes set before it starts.
class WebServer {
 public:
  // Routes are installed before binding. bind_to_any_port picks a free loopback port. The
  // constructor waits until the listener runs, so no test connects before the server accepts.
  explicit WebServer(const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    testing_support::WaitUntil([this] { return server_.is_running(); });
  }
  // stop makes listen_after_bind return; without it the join would wait forever.
  ~WebServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A TCP socket bound to a free loopback port, closed on destruction.
class LoopbackSocket {
 public:
  // Binding to the zeroed port lets the kernel choose a free one, which getsockname reads back
  // into address_. If socket() failed in the member initialiser, fd_ is -1 and bind fails too, so
  // that case also ends in the exception.
  LoopbackSocket() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot bind a loopback port");
    address_ = address;
  }
  ~LoopbackSocket() { close(fd_); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int fd() const { return fd_; }
  const sockaddr_in& address() const { return address_; }
  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(ntohs(address_.sin_port)) + "/";
  }

 private:
  int fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address_{};
};

// ReadLine returns false both at the end of the body and after an error. The result therefore
// holds every complete line read before either, and callers check error() to tell the two apart.
Lines ReadAll(platform::HttpResponse& response, LineEnd end = LineEnd::kKeepCarriageReturn) {
  Lines lines;
  std::string line;
  while (response.ReadLine(line, end)) lines.push_back(line);
  return lines;
}

// Matches only a header preceded by CRLF, so the request line is never taken for a header. The
// search is exact and case-sensitive. The 4 skips the CRLF, the colon and the blank; for example,
// for User-Agent the value starts 14 bytes after the match. An absent header gives an empty
// string, which tests read as "not sent".
std::string HeaderValue(const std::string& head, const std::string& name) {
  auto at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  at += name.size() + 4;
  return head.substr(at, head.find("\r\n", at) - at);
}

// The Content-Length matches the body and Connection: close is added, so the client knows where
// the body ends without waiting for the socket to close. Each header in headers must already end
// in CRLF.
std::string Answer(const std::string& status_line, const std::string& headers,
                   const std::string& body) {
  return "HTTP/1.1 " + status_line + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A forwarding proxy stand-in: it answers itself, with the request line it received, when the
// request carries the required Proxy-Authorization (or none is required), else 407.
class FakeProxy {
 public:
  explicit FakeProxy(std::string required_authorization = "")
      : required_(std::move(required_authorization)) {}

  std::string address() const { return server_.address(); }
  Lines authorizations() {
    std::lock_guard lock(mutex_);
    return authorizations_;
  }

 private:
  // Handles one request per connection. An empty head means the peer closed without sending, and
  // it is neither recorded nor answered. Every Proxy-Authorization is recorded in arrival order,
  // empty when absent. The 200 body echoes the request line, so a test sees the URL form a
  // forwarding client sent.
  void Serve(RawConnection& connection) {
    std::string head = connection.ReadRequestHead();
    if (head.empty()) return;
    std::string authorization = HeaderValue(head, "Proxy-Authorization");
    {
      std::lock_guard lock(mutex_);
      authorizations_.push_back(authorization);
    }
    if (required_.empty() || authorization == required_) {
      connection.Send(Answer("200 OK", "", "through proxy\n" + head.substr(0, head.find("\r\n"))));
    } else {
      connection.Send(Answer("407 Proxy Authentication Required",
                             "Proxy-Authenticate: Basic realm=\"q7\"\r\n", "denied\n"));
    }
    connection.Close();
  }

  std::string required_;
  std::mutex mutex_;
  Lines authorizations_;
  // Declared last, so it is built after the members Serve uses and destroyed before them.
  RawHttpServer server_{[this](RawConnection& connection) { Serve(connection); }};
};

class HttpClientTest : public testing_support::MachineTest {
 protected:
  // Proxy variables inherited from the environment would route test requests elsewhere, so they
  // are saved and removed. TearDown removes any a test set, restores the saved values and clears
  // the credentials prompt, so nothing leaks into the next test.
  void SetUp() override {
    for (const char* name : kProxyVariables) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const char* name : kProxyVariables) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    platform::SetProxyCredentialsPrompt({});
  }

  void WriteHosts(const std::string& text) { std::ofstream(root() / "hosts") << text; }

 private:
  static constexpr const char* kProxyVariables[] = {
      "http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(HttpClientTest, BodyIsReadLineByLine) {
  struct Case {
    const char* name;
    std::string body;
    LineEnd end;
    Lines expected;
  };
  // For example, "a\r\r\nb\rc" with stripping yields "a\r" and "b\rc": only the one CR directly
  // before an LF is removed, a lone CR stays as content, and a final line without a newline is
  // still returned.
  const Case cases[] = {
      {"LF lines", "RESPONSE=1\nMASK=5\n", LineEnd::kKeepCarriageReturn, {"RESPONSE=1", "MASK=5"}},
      {"CRLF lines keep their CR", "a\r\nb\r\n", LineEnd::kKeepCarriageReturn, {"a\r", "b\r"}},
      {"CRLF lines without their CR", "a\r\nb\r\n", LineEnd::kStripCarriageReturn, {"a", "b"}},
      {"only the CR before LF is removed",
       "a\r\r\nb\rc",
       LineEnd::kStripCarriageReturn,
       {"a\r", "b\rc"}},
      {"last line without newline", "a\nlast", LineEnd::kKeepCarriageReturn, {"a", "last"}},
      {"empty lines kept", "\n\nx\n", LineEnd::kKeepCarriageReturn, {"", "", "x"}},
      {"empty body", "", LineEnd::kKeepCarriageReturn, {}},
      {"long body",
       std::string(100000, 'x') + "\nend",
       LineEnd::kKeepCarriageReturn,
       {std::string(100000, 'x'), "end"}},
  };
  // The number in the path indexes cases, which the handler reads by reference; cases is a local
  // declared before web, so it outlives the server.
  WebServer web([&](httplib::Server& server) {
    server.Get(R"(/case/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
      response.set_content(cases[std::stoi(request.matches[1])].body, "text/plain");
    });
  });
  platform::HttpSession session(kAgent);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto response = session.OpenUrl(web.Url("/case/" + std::to_string(i)));
    EXPECT_EQ(response.status(), 200);
    EXPECT_THAT(ReadAll(response, cases[i].end), ElementsAreArray(cases[i].expected));
    EXPECT_FALSE(response.failed()) << response.error_detail();
    // Non-empty on purpose: the check is only that ReadLine keeps returning false after the end.
    std::string line = "untouched";
    EXPECT_FALSE(response.ReadLine(line)) << "the end of the body stays the end";
  }
}

TEST_F(HttpClientTest, ErrorStatusesArePassedThroughWithTheirBody) {
  WebServer web([](httplib::Server& server) {
    server.Get(R"(/status/(\d+))", [](const httplib::Request& request,
                                      httplib::Response& response) {
      response.status = std::stoi(request.matches[1]);
      response.set_content("RESPONSE=0\nstatus " + std::string(request.matches[1]), "text/plain");
    });
  });
  platform::HttpSession session(kAgent);
  // Non-2xx statuses are not failures: failed() stays false and the body reads as it does for 200.
  for (int status : {200, 404, 500, 503}) {
    SCOPED_TRACE(status);
    auto response = session.OpenUrl(web.Url("/status/" + std::to_string(status)));
    EXPECT_EQ(response.status(), status);
    EXPECT_FALSE(response.failed());
    EXPECT_THAT(ReadAll(response), ElementsAre("RESPONSE=0", "status " + std::to_string(status)));
  }
}

// The server holds back the second line until the test has read the first; a client that waited
// for the whole body would only ever see the fallback line sent when no cue comes.
TEST_F(HttpClientTest, LinesAreHandedOutAsTheyArrive) {
  std::promise<void> first_line_read;
  auto cue = first_line_read.get_future();
  RawHttpServer server([&](RawConnection& connection) {
    connection.ReadRequestHead();
    // Content-Length 13 covers "first\n" (6 bytes) plus one 7-byte second line, so the body cannot
    // finish until the server's second send.
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\nfirst\n");
    bool cued = cue.wait_for(10s) == std::future_status::ready;
    connection.Send(cued ? "second\n" : "never!\n");
    connection.Close();
  });
  platform::HttpSession session(kAgent);
  auto response = session.OpenUrl("http://" + server.address() + "/");
  ASSERT_EQ(response.status(), 200);
  std::string line;
  ASSERT_TRUE(response.ReadLine(line));
  EXPECT_EQ(line, "first");
  first_line_read.set_value();
  ASSERT_TRUE(response.ReadLine(line));
  EXPECT_EQ(line, "second");
  EXPECT_FALSE(response.ReadLine(line));
  EXPECT_FALSE(response.failed());
}

// What a caller's proxy-credentials loop ends with: the last prompt answer (if any), the final
// status and body.
struct PromptedFetch {
  std::optional<ProxyPromptAnswer> answer;
  int status = 0;
  Lines lines;
};

// Follows a caller's loop. On a 407 it asks PromptProxyCredentials: kRetry reopens the URL,
// kCancelled stops without reading the body, and kGoOn falls through to read the 407's own body.
// Five attempts bound a proxy that keeps refusing.
PromptedFetch FetchAnsweringPrompts(platform::HttpSession& session, const std::string& url) {
  PromptedFetch result;
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto response = session.OpenUrl(url);
    EXPECT_FALSE(response.failed()) << response.error_detail();
    result.status = response.status();
    if (response.status() == 407) {
      result.answer = session.PromptProxyCredentials(response);
      if (*result.answer == ProxyPromptAnswer::kRetry) continue;
      if (*result.answer == ProxyPromptAnswer::kCancelled) return result;
    }
    result.lines = ReadAll(response);
    return result;
  }
  ADD_FAILURE() << "the proxy never accepted the credentials";
  return result;
}

TEST_F(HttpClientTest, ProxyCredentialsPromptDecidesWhatA407Becomes) {
  // The proxy accepts only kGood; kBad is well formed but refused.
  const std::string kGood = "Basic a2ltOnNlY3JldA==";  // kim:secret
  const std::string kBad = "Basic a2ltOndyb25n";       // kim:wrong
  const std::string kUrl = "http://service.halvex.test/v700.php?GN=g";
  // Through a forwarding proxy the request line carries the absolute URL, which FakeProxy echoes
  // as the second body line.
  const std::string kRequestLine = "GET " + kUrl + " HTTP/1.1";
  struct Case {
    const char* name;
    bool install_prompt;
    std::deque<platform::ProxyPromptResult> script;
    ProxyPromptAnswer answer;
    int status;
    Lines lines;
    Lines authorizations;  // as the proxy saw them, request by request
  };
  // authorizations lists what the proxy received. The first request never carries the header, and
  // each retry carries the scripted credentials; for example, wrong then right credentials give
  // "", kBad, kGood.
  const Case cases[] = {
      {"retry with the right credentials",
       true,
       {{ProxyPromptAnswer::kRetry, {"kim", "secret"}}},
       ProxyPromptAnswer::kRetry,
       200,
       {"through proxy", kRequestLine},
       {"", kGood}},
      {"retry asked again after wrong credentials",
       true,
       {{ProxyPromptAnswer::kRetry, {"kim", "wrong"}},
        {ProxyPromptAnswer::kRetry, {"kim", "secret"}}},
       ProxyPromptAnswer::kRetry,
       200,
       {"through proxy", kRequestLine},
       {"", kBad, kGood}},
      {"cancelled",
       true,
       {{ProxyPromptAnswer::kCancelled, {}}},
       ProxyPromptAnswer::kCancelled,
       407,
       {},
       {""}},
      {"go on with the 407 answer",
       true,
       {{ProxyPromptAnswer::kGoOn, {}}},
       ProxyPromptAnswer::kGoOn,
       407,
       {"denied"},
       {""}},
      {"no prompt installed counts as cancelled",
       false,
       {},
       ProxyPromptAnswer::kCancelled,
       407,
       {},
       {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProxy proxy(kGood);
    setenv("http_proxy", ("http://" + proxy.address()).c_str(), 1);
    std::deque<platform::ProxyPromptResult> script = c.script;
    std::vector<platform::ProxyChallenge> challenges;
    // Cleared first, so a case without a prompt cannot inherit the hook installed by the previous
    // case.
    platform::SetProxyCredentialsPrompt(nullptr);
    if (c.install_prompt) {
      platform::SetProxyCredentialsPrompt([&](const platform::ProxyChallenge& challenge) {
        challenges.push_back(challenge);
        // Once the script is empty the prompt answers with a default result. The script.empty()
        // check below proves each scripted answer was used.
        if (script.empty()) return platform::ProxyPromptResult{};
        auto next = script.front();
        script.pop_front();
        return next;
      });
    }

    platform::HttpSession session(kAgent);
    PromptedFetch fetch = FetchAnsweringPrompts(session, kUrl);
    EXPECT_EQ(fetch.answer, c.answer);
    EXPECT_EQ(fetch.status, c.status);
    EXPECT_THAT(fetch.lines, ElementsAreArray(c.lines));
    EXPECT_THAT(proxy.authorizations(), ElementsAreArray(c.authorizations));
    EXPECT_TRUE(script.empty()) << "every scripted answer was asked for";
    // Every challenge given to the prompt must carry the requested URL, the proxy's address and
    // the 407's Proxy-Authenticate value.
    for (const auto& challenge : challenges) {
      EXPECT_EQ(challenge.url, kUrl);
      EXPECT_EQ(challenge.proxy, proxy.address());
      EXPECT_EQ(challenge.authenticate, "Basic realm=\"q7\"");
    }
  }
}

TEST_F(HttpClientTest, PromptIsNotAskedWithoutA407) {
  WebServer web([](httplib::Server& server) {
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("ok", "text/plain");
    });
  });
  bool asked = false;
  platform::SetProxyCredentialsPrompt([&](const platform::ProxyChallenge&) {
    asked = true;
    return platform::ProxyPromptResult{};
  });
  platform::HttpSession session(kAgent);
  auto response = session.OpenUrl(web.Url("/"));
  // Without a 407 the call answers kGoOn without invoking the installed prompt.
  EXPECT_EQ(session.PromptProxyCredentials(response), ProxyPromptAnswer::kGoOn);
  EXPECT_FALSE(asked);
}

TEST_F(HttpClientTest, EnvironmentProxyIsUsedUnlessExcluded) {
  WebServer web([](httplib::Server& server) {
    server.Get("/where", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("direct\n", "text/plain");
    });
  });
  FakeProxy proxy;
  struct Case {
    const char* name;
    const char* http_proxy;  // nullptr: unset; "proxy": the fake proxy
    const char* no_proxy;
    const char* first_line;
  };
  const Case cases[] = {
      {"http_proxy set", "proxy", nullptr, "through proxy"},
      {"host excluded by no_proxy", "proxy", "localhost,127.0.0.1", "direct"},
      {"no proxy configured", nullptr, nullptr, "direct"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.http_proxy)
      setenv("http_proxy", ("http://" + proxy.address()).c_str(), 1);
    else
      unsetenv("http_proxy");
    if (c.no_proxy)
      setenv("no_proxy", c.no_proxy, 1);
    else
      unsetenv("no_proxy");
    platform::HttpSession session(kAgent);
    auto response = session.OpenUrl(web.Url("/where"));
    EXPECT_EQ(response.status(), 200) << response.error_detail();
    std::string line;
    ASSERT_TRUE(response.ReadLine(line));
    EXPECT_EQ(line, c.first_line);
  }
}

TEST_F(HttpClientTest, SilentServerEndsInATimeOut) {
  struct Case {
    const char* name;
    std::string answer_before_silence;
    int status;
    Lines lines;
  };
  // In the second case Content-Length 100 promises more than is sent. "first" and "second" are
  // read, "partial" is withheld, and the read ends in a timeout while the status stays 200.
  const Case cases[] = {
      {"accepts and never answers", "", 0, {}},
      {"stops in the middle of the body",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst\nsecond\npartial",
       200,
       {"first", "second"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server keeps the connection open and silent until the client gives up, so only the
    // client's receive timeout can end the exchange.
    RawHttpServer server([&](RawConnection& connection) {
      connection.ReadRequestHead();
      connection.Send(c.answer_before_silence);
      connection.WaitForPeerClose();
    });
    // Short send and receive limits keep the test quick; the long connect limit keeps the failure
    // on the receiving side.
    platform::HttpSession session(kAgent, {.connect = 5000ms, .send = 300ms, .receive = 300ms});
    auto response = session.OpenUrl("http://" + server.address() + "/v700.php");
    EXPECT_EQ(response.status(), c.status);
    EXPECT_THAT(ReadAll(response), ElementsAreArray(c.lines));
    EXPECT_EQ(response.error(), HttpError::kTimeout) << response.error_detail();
    EXPECT_EQ(platform::HttpErrorText(response.error()), "The operation timed out");
  }
}

// A listening socket whose accept queue is full drops new connection attempts, so the
// connection never stands.
TEST_F(HttpClientTest, ConnectionThatNeverStandsEndsInATimeOut) {
  LoopbackSocket listener;
  // A backlog of 0 leaves almost no room in the accept queue. The fillers below occupy it and are
  // never accepted, so the client's connection attempt is dropped.
  ASSERT_EQ(listen(listener.fd(), 0), 0);
  std::vector<std::unique_ptr<LoopbackSocket>> fillers;
  for (int i = 0; i < 3; ++i) {
    auto& filler = fillers.emplace_back(std::make_unique<LoopbackSocket>());
    // Non-blocking, so each connect returns at once instead of waiting for a place in the queue.
    fcntl(filler->fd(), F_SETFL, O_NONBLOCK);
    connect(filler->fd(), reinterpret_cast<const sockaddr*>(&listener.address()),
            sizeof(sockaddr_in));
  }

  // Only the connect limit is short, so a timeout here can come only from a connection that never
  // stands.
  platform::HttpSession session(kAgent, {.connect = 300ms, .send = 5000ms, .receive = 5000ms});
  auto response = session.OpenUrl(listener.Url());
  EXPECT_EQ(response.status(), 0);
  EXPECT_EQ(response.error(), HttpError::kTimeout) << response.error_detail();
}

TEST_F(HttpClientTest, FailuresBeforeAnAnswerCarryTheirErrorAndText) {
  LoopbackSocket not_listening;  // connections to its port are refused
  struct Case {
    std::string url;
    HttpError error;
    const char* text;
  };
  const Case cases[] = {
      {not_listening.Url(), HttpError::kCannotConnect,
       "A connection with the server could not be established"},
      {"http://no-such-host.invalid/v700.php", HttpError::kNameNotResolved,
       "The server name or address could not be resolved"},
      {"ftp://127.0.0.1/file", HttpError::kUnrecognizedScheme,
       "The URL does not use a recognized protocol"},
      {"file:///etc/passwd", HttpError::kUnrecognizedScheme,
       "The URL does not use a recognized protocol"},
      {"http://[::1/", HttpError::kInvalidUrl, "The URL is invalid"},
  };
  platform::HttpSession session(kAgent);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto response = session.OpenUrl(c.url);
    EXPECT_EQ(response.status(), 0);
    EXPECT_EQ(response.error(), c.error) << response.error_detail();
    EXPECT_EQ(platform::HttpErrorText(response.error()), c.text);
    EXPECT_FALSE(response.error_detail().empty());
    EXPECT_THAT(ReadAll(response), ElementsAre());
  }
}

// The server sends two lines and part of a third, waits until the client has taken the first
// line, then breaks the connection: the second line is still read, the partial one is not.
TEST_F(HttpClientTest, BrokenConnectionKeepsTheLinesReceivedBeforeIt) {
  struct Case {
    const char* name;
    // Pointer to member choosing how the server ends the connection: Reset breaks it, and Close
    // ends it short of the announced length. The client reports each with its own error.
    void (RawConnection::*end)();
    HttpError error;
  };
  const Case cases[] = {
      {"reset", &RawConnection::Reset, HttpError::kConnectionReset},
      {"closed before the announced length", &RawConnection::Close, HttpError::kConnectionAborted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> first_line_read;
    auto cue = first_line_read.get_future();
    RawHttpServer server([&](RawConnection& connection) {
      connection.ReadRequestHead();
      // Content-Length 100 exceeds the 25 body bytes sent, so the body is incomplete whichever way
      // the connection ends.
      connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nRESPONSE=1\nMASK=12\nMASK=3");
      cue.wait_for(10s);
      (connection.*c.end)();
    });
    platform::HttpSession session(kAgent);
    auto response = session.OpenUrl("http://" + server.address() + "/");
    ASSERT_EQ(response.status(), 200);
    std::string line;
    ASSERT_TRUE(response.ReadLine(line));
    EXPECT_EQ(line, "RESPONSE=1");
    first_line_read.set_value();
    // MASK=12 arrived whole before the break and is kept; MASK=3 has no newline and the body is
    // short, so it is dropped.
    EXPECT_THAT(ReadAll(response), ElementsAre("MASK=12"));
    EXPECT_EQ(response.error(), c.error) << response.error_detail();
    EXPECT_EQ(response.status(), 200);
  }
}

// The system's Internet API follows redirects; a service moved behind one keeps answering.
TEST_F(HttpClientTest, RedirectsAreFollowedAFewHopsToHttpOnly) {
  // /hop/N/CODE redirects with CODE to /hop/N-1/CODE; /hop/0/... answers.
  WebServer server([](httplib::Server& routes) {
    // Each hop lowers the count and keeps the status code, for example /hop/2/307 to /hop/1/307 to
    // /hop/0/307, which answers 200. The redirects' own bodies must never reach the lines read.
    routes.Get(R"(/hop/(\d+)/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      const int left = std::stoi(request.matches[1]);
      const int code = std::stoi(request.matches[2]);
      if (left == 0) return response.set_content("RESPONSE=1\nMASK=4\n", "text/plain");
      response.status = code;
      response.set_header("Location", "/hop/" + std::to_string(left - 1) + "/" + request.matches[2].str());
      response.set_content("RESPONSE=0 from the redirect's own body\n", "text/plain");
    });
    routes.Get("/to-ftp", [](const httplib::Request&, httplib::Response& response) {
      response.status = 302;
      response.set_header("Location", "ftp://127.0.0.1/file");
    });
    routes.Get("/no-location", [](const httplib::Request&, httplib::Response& response) {
      response.status = 302;
      response.set_content("moved nowhere\n", "text/plain");
    });
  });
  // kMaxRedirects hops end at /hop/0 and succeed. One hop more exceeds the limit and fails with
  // status 0 and kRedirectFailed.
  const std::string hops = std::to_string(platform::kMaxRedirects);
  const std::string too_many = std::to_string(platform::kMaxRedirects + 1);
  struct Case {
    std::string path;
    int status;
    HttpError error;
    Lines lines;
  };
  // /to-ftp redirects to a scheme the client refuses, giving kUnrecognizedScheme. A 302 without
  // Location is returned as it is, with its own body.
  const Case cases[] = {
      {"/hop/1/301", 200, HttpError::kNone, {"RESPONSE=1", "MASK=4"}},
      {"/hop/1/302", 200, HttpError::kNone, {"RESPONSE=1", "MASK=4"}},
      {"/hop/1/303", 200, HttpError::kNone, {"RESPONSE=1", "MASK=4"}},
      {"/hop/1/307", 200, HttpError::kNone, {"RESPONSE=1", "MASK=4"}},
      {"/hop/1/308", 200, HttpError::kNone, {"RESPONSE=1", "MASK=4"}},
      {"/hop/" + hops + "/302", 200, HttpError::kNone, {"RESPONSE=1", "MASK=4"}},
      {"/hop/" + too_many + "/302", 0, HttpError::kRedirectFailed, {}},
      {"/to-ftp", 0, HttpError::kUnrecognizedScheme, {}},
      {"/no-location", 302, HttpError::kNone, {"moved nowhere"}},
  };
  platform::HttpSession session(kAgent);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = session.OpenUrl(server.Url(c.path));
    EXPECT_EQ(response.status(), c.status);
    EXPECT_THAT(ReadAll(response), ElementsAreArray(c.lines));
    EXPECT_EQ(response.error(), c.error) << response.error_detail();
  }
}

// A server that never stops sending is cut off once the answer passes the client's limit: the
// exchange ends as a failure instead of growing without end or running forever.
TEST_F(HttpClientTest, AnswerPastTheSizeLimitIsCutOff) {
  // 64 KiB with no newline, sent again and again, tests one line that never ends rather than many
  // lines.
  const std::string endless_line(64 * 1024, 'x');
  struct Case {
    const char* name;
    std::string head;
    std::string piece;  // sent again and again
    int status;
    HttpError error;
  };
  // The first two heads give no Content-Length, so their body could end only when the connection
  // closes, which never happens.
  const Case cases[] = {
      {"endless lines", "HTTP/1.1 200 OK\r\n\r\n", "MASK=1\n", 200, HttpError::kInvalidServerResponse},
      {"one endless line", "HTTP/1.1 200 OK\r\n\r\n", endless_line, 200, HttpError::kInvalidServerResponse},
      // curl's own limit on headers (far below ours) strikes first.
      {"endless headers", "HTTP/1.1 200 OK\r\n", "X-Filler: " + std::string(1000, 'h') + "\r\n", 0,
       HttpError::kConnectionReset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server([&](RawConnection& connection) {
      connection.ReadRequestHead();
      // Send returns false once the client has gone, which ends the otherwise endless loop and the
      // handler.
      if (!connection.Send(c.head)) return;
      while (connection.Send(c.piece)) {
      }
    });
    platform::HttpSession session(kAgent);
    auto response = session.OpenUrl("http://" + server.address() + "/");
    EXPECT_EQ(response.status(), c.status);
    std::size_t bytes = 0;
    std::string line;
    while (response.ReadLine(line)) bytes += line.size() + 1;
    // Each line counts its bytes plus its newline, and the total must stay within the limit even
    // though the server would send forever.
    EXPECT_LE(bytes, platform::kMaxAnswerBytes);
    EXPECT_EQ(response.error(), c.error) << response.error_detail();
  }
}

// An answer just within the limit is read whole.
TEST_F(HttpClientTest, AnswerWithinTheSizeLimitIsReadWhole) {
  const std::string line(1000, 'd');
  // Leaves 4096 bytes below kMaxAnswerBytes for the head, then fits as many 1001-byte lines as
  // remain. For example, a 1048576-byte limit would give (1048576 - 4096) / 1001 = 1043 lines.
  const std::size_t count = (platform::kMaxAnswerBytes - 4096) / (line.size() + 1);
  RawHttpServer server([&](RawConnection& connection) {
    connection.ReadRequestHead();
    std::string body;
    for (std::size_t i = 0; i < count; ++i) body += line + "\n";
    connection.Send(Answer("200 OK", "", body));
    connection.Close();
  });
  platform::HttpSession session(kAgent);
  auto response = session.OpenUrl("http://" + server.address() + "/");
  EXPECT_EQ(ReadAll(response).size(), count);
  EXPECT_EQ(response.error(), HttpError::kNone) << response.error_detail();
}

TEST_F(HttpClientTest, HostsFileRedirectsConnections) {
  // Each server answers with its label and the Host header it received. This shows both which
  // server was reached and that the request kept the URL's host name.
  auto reply_with = [](std::string name) {
    return [name](httplib::Server& server) {
      server.Get("/x", [name](const httplib::Request& request, httplib::Response& response) {
        response.set_content(name + " " + request.get_header_value("Host"), "text/plain");
      });
    };
  };
  WebServer a(reply_with("A"));
  WebServer b(reply_with("B"));
  const std::string a_address = "127.0.0.1:" + std::to_string(a.port());
  const std::string b_address = "127.0.0.1:" + std::to_string(b.port());
  platform::HttpSession session(kAgent);
  auto first_line = [&](const std::string& url) {
    auto response = session.OpenUrl(url);
    std::string line;
    if (!response.ReadLine(line)) return "failed: " + response.error_detail();
    return line;
  };

  // The :81 line sends that port to A and the port-free line sends the default port to B. A host
  // in different case still matches, and the Host header keeps the URL's spelling.
  WriteHosts("# stand-in service\n\nservice.halvex.test:81 " + a_address +
             "\nservice.halvex.test " + b_address + "\n");
  EXPECT_EQ(first_line("http://service.halvex.test:81/x"), "A service.halvex.test:81");
  EXPECT_EQ(first_line("http://service.halvex.test/x"), "B service.halvex.test");
  EXPECT_EQ(first_line("http://SERVICE.halvex.test/x"), "B SERVICE.halvex.test");

  WriteHosts("service.halvex.test " + a_address + "\n");
  EXPECT_EQ(first_line("http://service.halvex.test/x"), "A service.halvex.test")
      << "the file is read again for each request";

  // Without the file the test host has no address, so the request fails as an unresolved name.
  std::filesystem::remove(root() / "hosts");
  auto response = session.OpenUrl("http://service.halvex.test/x");
  EXPECT_EQ(response.error(), HttpError::kNameNotResolved) << response.error_detail();
}

TEST_F(HttpClientTest, RequestIsSentAsGivenExceptBytesAUrlCannotHold) {
  std::promise<std::string> head_seen;
  RawHttpServer server([&](RawConnection& connection) {
    head_seen.set_value(connection.ReadRequestHead());
    connection.Send(Answer("200 OK", "", "RESPONSE=1\n"));
    connection.Close();
  });
  platform::HttpSession session(kAgent);
  // The space, the two bytes \xC3\xA9 and the tab must be percent-encoded. The existing %41, the
  // plus signs and the inner ? must stay as written.
  auto response = session.OpenUrl("http://" + server.address() +
                                  "/v700.php?GN=my group&UN=u&URL=a.test/p?q=1+2&r=%41\xC3\xA9\t");
  EXPECT_EQ(response.status(), 200) << response.error_detail();
  auto head = head_seen.get_future().get();
  EXPECT_THAT(head, ::testing::StartsWith(
                        "GET /v700.php?GN=my%20group&UN=u&URL=a.test/p?q=1+2&r=%41%C3%A9%09 "
                        "HTTP/1.1\r\n"));
  EXPECT_EQ(HeaderValue(head, "User-Agent"), kAgent);
  // No proxy is configured, so the header must be absent.
  EXPECT_EQ(HeaderValue(head, "Proxy-Authorization"), "");
}

TEST_F(HttpClientTest, ConcurrentRequestsEachGetTheirOwnAnswer) {
  WebServer web([](httplib::Server& server) {
    server.Get("/echo", [](const httplib::Request& request, httplib::Response& response) {
      std::string n = request.get_param_value("n");
      response.set_content("RESPONSE=1\nN=" + n + "\n", "text/plain");
    });
  });
  constexpr int kThreads = 8;
  constexpr int kRequestsEach = 5;
  std::vector<Lines> seen(kThreads);
  std::vector<std::thread> threads;
  // Each thread uses its own session. n = t*100 + i makes every request's answer distinct, so a
  // crossed answer shows up as "wrong for" that n.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      platform::HttpSession session(kAgent);
      for (int i = 0; i < kRequestsEach; ++i) {
        std::string n = std::to_string(t * 100 + i);
        auto response = session.OpenUrl(web.Url("/echo?n=" + n));
        Lines lines = ReadAll(response);
        seen[t].push_back(lines.size() == 2 && lines[1] == "N=" + n ? "ok" : "wrong for " + n);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& results : seen) EXPECT_THAT(results, ::testing::Each("ok"));
}

}  // namespace
