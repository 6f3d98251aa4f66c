// The browser engine's forwarding proxy against loopback origins that send back what they receive,
// so a client of the proxy reads exactly what reached the origin.
#include "framework/backend/gtk/forwarding_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/platform/raw_http_server.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace framework {
namespace {

using testing_support::RawConnection;
using testing_support::RawHttpServer;

// Sends back what it receives as it comes and closes after the client's end of data.
class EchoOrigin {
 public:
  // The handler runs once for each accepted connection: it counts the connection, echoes every
  // chunk until Receive returns an empty string, which marks the client's end of data, and then
  // closes.
  EchoOrigin()
      : server_([this](RawConnection& connection) {
          ++connections_;
          for (std::string data; !(data = connection.Receive()).empty();) connection.Send(data);
          connection.Close();
        }) {}
  std::string address() const { return server_.address(); }
  int port() const { return server_.port(); }
  int connections() const { return connections_; }

 private:
  // Atomic because the handler writes the count while the test reads it. It is declared before
  // server_, so it is constructed before the server can accept connections and destroyed only
  // after server_ is gone.
  std::atomic<int> connections_{0};
  RawHttpServer server_;
};

// A client of the proxy whose reads give up after 20 s.
class Client {
 public:
  // Whether the connect succeeded is recorded rather than asserted, so the caller decides what a
  // failed connection means.
  explicit Client(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval wait{20, 0};
    // After 20 s without data, recv fails with EAGAIN instead of blocking, and ReadToEnd turns
    // that into nullopt.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // Copying is deleted so that no two objects ever close the same descriptor.
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  // send may accept only part of the data, so the loop sends the rest. MSG_NOSIGNAL makes writing
  // to a closed peer return an error instead of raising SIGPIPE. On an error or a zero return the
  // method stops quietly.
  void Send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t sent = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      data.remove_prefix(static_cast<size_t>(sent));
    }
  }
  // Half-closing the write side tells the proxy the client has no more data, while the client can
  // still read the answer.
  void EndSending() { shutdown(fd_, SHUT_WR); }
  // The next `count` bytes, fewer when the connection ends first.
  std::string Read(size_t count) {
    std::string data;
    char buffer[4096];
    while (data.size() < count) {
      // Only the missing bytes are requested, so nothing past `count` is consumed. For example,
      // with count 10 and 6 bytes already read, at most 4 are asked for. Reading stops when the
      // peer closes (0) or on an error or timeout (-1).
      const ssize_t got = recv(fd_, buffer, std::min(sizeof buffer, count - data.size()), 0);
      if (got <= 0) break;
      data.append(buffer, static_cast<size_t>(got));
    }
    return data;
  }
  // Everything up to the end of the connection; nullopt when it did not end in time.
  std::optional<std::string> ReadToEnd() {
    std::string data;
    char buffer[4096];
    for (;;) {
      const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      // A return of 0 means the peer closed, so everything read so far is the whole answer.
      if (got == 0) return data;
      // EAGAIN comes from the receive timeout and means the connection did not end in time; any
      // other error returns the data read so far.
      if (got < 0) return errno == EAGAIN ? std::nullopt : std::optional(data);
      data.append(buffer, static_cast<size_t>(got));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The exact reply expected on a successful CONNECT; reading exactly its size leaves any tunnelled
// bytes that follow unread.
constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

// A loopback port that nothing listens on.
int ClosedPort() {
  // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads back which
  // one it chose; the socket is closed without ever listening, so a connect to that port is
  // refused.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

namespace fs = std::filesystem;

// Polls for up to 30 s and returns false when the file never appears, which lets the parent and
// the child process wait on each other's marker files.
bool WaitForFile(const fs::path& file) {
  return testing_support::WaitUntil([&] { return fs::exists(file); }, std::chrono::seconds(30));
}

// A proxy in a process that can map no thread stack until told: it writes its port to
// FOLDER/port, then, once FOLDER/raise exists, lifts the limit and writes FOLDER/raised, and ends
// when FOLDER/done exists.
static testing_support::ChildRegistration threadless_proxy("threadless_proxy", [](const std::vector<std::string>& args) {
  // The only argument is the folder used for the marker files.
  const fs::path folder = args.at(0);
  // The proxy is started while address space is still unlimited, so whatever Start maps or starts
  // is already in place before the limit.
  const auto proxy = ForwardingProxy::Start();
  if (!proxy) return 1;
  rlimit unlimited{};
  // The current limits are kept both to carry the hard maximum into the tight limit and to restore
  // the soft limit later.
  getrlimit(RLIMIT_AS, &unlimited);
  // VmSize in this file is the process's current virtual size in kB: a line such as "VmSize:
  // 123456 kB" gives 123456, because substr(7) drops the 7-character label and stoul skips the
  // spaces and stops at " kB".
  std::ifstream status("/proc/self/status");
  std::size_t mapped_kb = 0;
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) mapped_kb = std::stoul(line.substr(7));
  // One megabyte to spare: a thread's stack (8 MB) does not fit.
  const rlimit tight{(mapped_kb + 1024) * 1024, unlimited.rlim_max};
  // With 123456 kB mapped, the soft limit becomes (123456 + 1024) * 1024 bytes; the child fails
  // with 1 if no VmSize line was found or the limit could not be set.
  if (mapped_kb == 0 || setrlimit(RLIMIT_AS, &tight) != 0) return 1;
  // The port is written only after the limit is in place, so the parent's first connection is
  // certain to meet it.
  std::ofstream(folder / "port") << proxy->port();
  if (!WaitForFile(folder / "raise")) return 1;
  // The original soft limit is put back, so threads can be mapped again.
  setrlimit(RLIMIT_AS, &unlimited);
  // The marker is written only after the limit has been lifted, so the parent's next connection
  // meets a process that can start threads.
  std::ofstream(folder / "raised").put('x');
  // Exit code 0 only when the parent signals done within 30 s.
  return WaitForFile(folder / "done") ? 0 : 1;
});

// SetUp gives each test a fresh proxy, and root() comes from the machine fixture.
class ForwardingProxyTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    proxy_ = ForwardingProxy::Start();
    ASSERT_NE(proxy_, nullptr);
    // The proxy's URL must be plain http on the loopback address with the port it listens on.
    EXPECT_EQ(proxy_->Url(), "http://127.0.0.1:" + std::to_string(proxy_->port()));
  }

  // Truncates and rewrites the hosts file under root(). The tests use this file to send names,
  // with or without a port, to the echo origins.
  void WriteHosts(const std::string& text) { std::ofstream(root() / "hosts", std::ios::trunc) << text; }

  // Sends `request`, ends sending and reads the answer to the end.
  std::optional<std::string> Exchange(const std::string& request) {
    // Because the origin echoes, a forwarded request's answer is exactly what reached the origin.
    // nullopt means either the connect failed or the answer did not end within the 20 s timeout.
    Client client(proxy_->port());
    if (!client.connected()) return std::nullopt;
    client.Send(request);
    client.EndSending();
    return client.ReadToEnd();
  }

  std::unique_ptr<ForwardingProxy> proxy_;
};

TEST_F(ForwardingProxyTest, AbsoluteFormReachesTheOriginInOriginForm) {
  EchoOrigin origin;
  // Both names lead to the same origin, and a line without a port applies to any port of that
  // name, such as :81 below.
  WriteHosts("service.halvex.test " + origin.address() + "\na.test " + origin.address() + "\n");
  struct Case {
    const char* name;
    std::string request;
    std::string at_origin;
  };
  // The first case also drops X-Hop because the Connection field lists it, trims the spaces around
  // the User-Agent value and appends Connection: close. The second keeps :81 in Host, drops the
  // fragment and turns an empty path into "/". The third accepts a scheme and host in capitals and
  // keeps the host's case. The body of the fourth passes through untouched after the head.
  const Case cases[] = {
      {"hop-by-hop headers dropped, Host from the URL",
       "GET http://service.halvex.test/v7/master/sitereview.asp?GN=a&b HTTP/1.1\r\n"
       "Host: stale.test\r\nProxy-Connection: keep-alive\r\nConnection: keep-alive, X-Hop\r\nX-Hop: 1\r\n"
       "Keep-Alive: 300\r\nProxy-Authorization: Basic eDp5\r\nTE: trailers\r\nAccept: */*\r\n"
       "User-Agent:  engine \r\n\r\n",
       "GET /v7/master/sitereview.asp?GN=a&b HTTP/1.1\r\nHost: service.halvex.test\r\nAccept: */*\r\n"
       "User-Agent: engine\r\nConnection: close\r\n\r\n"},
      {"URL port kept in Host, fragment dropped, empty path",
       "GET http://service.halvex.test:81#top HTTP/1.0\r\n\r\n",
       "GET / HTTP/1.0\r\nHost: service.halvex.test:81\r\nConnection: close\r\n\r\n"},
      {"query without a path, scheme and host in capitals",
       "HEAD HTTP://A.TEST?x=1 HTTP/1.1\r\n\r\n",
       "HEAD /?x=1 HTTP/1.1\r\nHost: A.TEST\r\nConnection: close\r\n\r\n"},
      {"a body follows unchanged",
       "POST http://a.test/form HTTP/1.1\r\nContent-Length: 7\r\n\r\nx=1&y=2",
       "POST /form HTTP/1.1\r\nHost: a.test\r\nContent-Length: 7\r\nConnection: close\r\n\r\nx=1&y=2"},
  };
  for (const Case& c : cases) {
    // Labels any failure inside the loop with the case name.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Exchange(c.request), c.at_origin);
  }
}

TEST_F(ForwardingProxyTest, ConnectTunnelsBytesBothWays) {
  EchoOrigin origin;
  WriteHosts("service.halvex.test " + origin.address() + "\n");
  // A name that only the hosts file knows, and an address without a redirection.
  Client mapped(proxy_->port());
  // A name known only from the hosts file; the requested port 443 is ignored by the mapping, which
  // points at the origin's own address.
  mapped.Send("CONNECT service.halvex.test:443 HTTP/1.1\r\nHost: service.halvex.test:443\r\n\r\n");
  // Reading exactly the reply's length leaves the first echoed byte unread.
  ASSERT_EQ(mapped.Read(kEstablished.size()), kEstablished);
  Client direct(proxy_->port());
  // An address with no hosts entry. The bytes that follow the head in the same write must be
  // forwarded rather than lost, so they come back right after the reply.
  direct.Send("CONNECT " + origin.address() + " HTTP/1.0\r\n\r\nsent early");
  ASSERT_EQ(direct.Read(kEstablished.size()), kEstablished);
  EXPECT_EQ(direct.Read(10), "sent early");

  // The length 27 is given explicitly because the data contains a NUL byte; 4 + 4 + 18 + 1 bytes.
  // The embedded request text checks that a tunnel forwards bytes without parsing them.
  const std::string binary("\x16\x03\x01\0\r\n\r\nGET / HTTP/1.1\r\n\r\n\xff", 27);
  mapped.Send(binary);
  EXPECT_EQ(mapped.Read(binary.size()), binary);
  // The exchanges are interleaved to show the two tunnels stay independent.
  direct.Send("ping");
  EXPECT_EQ(direct.Read(4), "ping");
  mapped.Send("pong");
  EXPECT_EQ(mapped.Read(4), "pong");

  // The client's end of data reaches the origin, whose close ends the tunnel.
  mapped.EndSending();
  // An empty string, not nullopt, means the origin's close reached the client before the timeout
  // and no stray bytes were left.
  EXPECT_EQ(mapped.ReadToEnd(), "");
  direct.EndSending();
  EXPECT_EQ(direct.ReadToEnd(), "");
  // One origin connection per tunnel.
  EXPECT_EQ(origin.connections(), 2);
}

TEST_F(ForwardingProxyTest, TheHostsFileDecidesEachConnection) {
  EchoOrigin a;
  EchoOrigin b;
  // One name:port line and one bare name line: port 8080 goes to a, and any other port such as 443
  // goes to b.
  WriteHosts("service.halvex.test:8080 " + a.address() + "\nservice.halvex.test " + b.address() + "\n");
  // The client ends sending at once, so the origin closes and the whole answer is just the CONNECT
  // reply.
  EXPECT_EQ(Exchange("CONNECT service.halvex.test:8080 HTTP/1.1\r\n\r\n"), kEstablished);
  // value_or("") turns a missing answer into a failed check instead of an exception.
  EXPECT_TRUE(Exchange("GET http://service.halvex.test:8080/ HTTP/1.1\r\n\r\n").value_or("").starts_with("GET / "));
  EXPECT_EQ(Exchange("CONNECT service.halvex.test:443 HTTP/1.1\r\n\r\n"), kEstablished);
  EXPECT_EQ(a.connections(), 2);
  EXPECT_EQ(b.connections(), 1);

  // The file is rewritten between connections, and the next connection already follows the new
  // text.
  WriteHosts("service.halvex.test " + a.address() + "\n");
  EXPECT_EQ(Exchange("CONNECT service.halvex.test:443 HTTP/1.1\r\n\r\n"), kEstablished);
  EXPECT_EQ(a.connections(), 3) << "the file is read again for each connection";
}

TEST_F(ForwardingProxyTest, BadRequestsAreAnsweredAndTheProxyServesOn) {
  EchoOrigin origin;
  // A port nothing listens on, reached both directly and through the hosts line for down.test.
  const std::string closed = std::to_string(ClosedPort());
  WriteHosts("a.test " + origin.address() + "\ndown.test 127.0.0.1:" + closed + "\n");
  struct Case {
    const char* name;
    std::string request;
    std::string status_line;  // empty: no answer
  };
  // A field value of kMaxRequestHead bytes pushes the head past the limit even before the request
  // line is counted. Twice that with no blank line checks that the proxy answers once the limit is
  // passed rather than waiting for an end. In the bare line feed case, the LF inside a field must
  // not let the following text be read as a second request line.
  const std::string too_long(kMaxRequestHead, 'x');
  const Case cases[] = {
      {"not HTTP", "hello\r\n\r\n", "HTTP/1.1 400 "},
      {"origin form", "GET /x HTTP/1.1\r\nHost: a.test\r\n\r\n", "HTTP/1.1 400 "},
      {"another scheme", "GET https://a.test/ HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"user information", "GET http://user@a.test/ HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"CONNECT without a port", "CONNECT a.test HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"port out of range", "CONNECT a.test:65536 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"unknown version", "GET http://a.test/ HTTP/2.0\r\n\r\n", "HTTP/1.1 400 "},
      {"field without a colon", "GET http://a.test/ HTTP/1.1\r\nAccept */*\r\n\r\n", "HTTP/1.1 400 "},
      {"folded field", "GET http://a.test/ HTTP/1.1\r\nAccept: a\r\n b\r\n\r\n", "HTTP/1.1 400 "},
      {"bare line feed in a field", "GET http://a.test/ HTTP/1.1\r\nX: a\nGET /other HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 "},
      {"head too large", "GET http://a.test/ HTTP/1.1\r\nX: " + too_long + "\r\n\r\n", "HTTP/1.1 400 "},
      {"head without an end", "GET http://a.test/ HTTP/1.1\r\nX: " + too_long + too_long, "HTTP/1.1 400 "},
      {"closed before the head ended", "GET http://a.test/ HTTP/1.1\r\n", ""},
      {"nothing listens there", "CONNECT 127.0.0.1:" + closed + " HTTP/1.1\r\n\r\n", "HTTP/1.1 502 "},
      {"redirected to where nothing listens", "GET http://down.test/ HTTP/1.1\r\n\r\n", "HTTP/1.1 502 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> answer = Exchange(c.request);
    // Every case must end within the timeout, even the one that gets no answer.
    ASSERT_TRUE(answer) << "no end of the answer in time";
    if (c.status_line.empty()) EXPECT_EQ(*answer, "");
    else EXPECT_TRUE(answer->starts_with(c.status_line)) << *answer;
  }
  // None of the refused requests reached the origin.
  EXPECT_EQ(origin.connections(), 0);
  // After all the refusals, a valid request is still forwarded normally.
  EXPECT_EQ(Exchange("GET http://a.test/ HTTP/1.1\r\n\r\n"), "GET / HTTP/1.1\r\nHost: a.test\r\nConnection: close\r\n\r\n");
}

TEST_F(ForwardingProxyTest, StoppingEndsOpenConnections) {
  EchoOrigin origin;
  Client tunnel(proxy_->port());
  tunnel.Send("CONNECT " + origin.address() + " HTTP/1.1\r\n\r\n");
  ASSERT_EQ(tunnel.Read(kEstablished.size()), kEstablished);
  // This client has sent a head with no end, so the proxy is still waiting for the rest of it.
  Client half_head(proxy_->port());
  half_head.Send("GET http://a.test/ HTTP/1.1\r\n");
  // This client is connected but has sent nothing.
  Client silent(proxy_->port());
  proxy_.reset();  // returns once every connection's thread has ended
  // Each client must see a clean close (empty, not nullopt) within the timeout.
  EXPECT_EQ(tunnel.ReadToEnd(), "");
  EXPECT_EQ(half_head.ReadToEnd(), "");
  EXPECT_EQ(silent.ReadToEnd(), "");
}

// A connection that finds the process unable to start a thread is closed unanswered; the proxy
// lives on and serves the next one once threads can be had.
TEST(ForwardingProxyThreads, AConnectionWithoutAThreadIsClosedAndTheProxyServesOn) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime reserves far more address space than the limit this test sets.
  GTEST_SKIP() << "a limit on address space cannot be set under the sanitizers";
#endif
  // The temporary machine's root folder carries the marker files shared with the child.
  testing_support::TempMachine machine;
  const fs::path folder = machine.root();
  // Runs the threadless_proxy entry registered above in its own process.
  auto child = testing_support::SpawnChild("threadless_proxy", {folder.string()});
  // The port file exists only once the limit is in force.
  ASSERT_TRUE(WaitForFile(folder / "port"));
  int port = 0;
  std::ifstream(folder / "port") >> port;
  {
    // The connect succeeds because the kernel completes it on the listening socket. The proxy then
    // cannot start a thread for it, so the client reads a close with no answer; nullopt would mean
    // it was left hanging.
    Client unserved(port);
    ASSERT_TRUE(unserved.connected());
    EXPECT_EQ(unserved.ReadToEnd(), "");
  }
  // Tells the child to lift the limit.
  std::ofstream(folder / "raise").put('x');
  // If the child has exited, the raised marker never appears.
  ASSERT_TRUE(WaitForFile(folder / "raised")) << "the proxy's process ended";
  Client served(port);
  // Any request answered with 400 shows the proxy is serving connections again.
  served.Send("nonsense\r\n\r\n");
  served.EndSending();
  EXPECT_TRUE(served.ReadToEnd().value_or("").starts_with("HTTP/1.1 400 "));
  // The child exits 0 once it sees this marker, and Wait returns that exit code.
  std::ofstream(folder / "done").put('x');
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace framework
