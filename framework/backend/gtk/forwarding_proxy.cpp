#include "framework/backend/gtk/forwarding_proxy.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "framework/core/accept_rest.h"
#include "platform/host_redirects.h"
#include "platform/unique_fd.h"

namespace framework {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a client may take to send its request head, and a destination to accept a connection
// or take bytes. A tunnel that carries nothing stays open until a side closes it.
constexpr auto kIoTimeout = 30s;
// A refused client's remaining bytes are read (this many at most, for this long) before the
// connection closes, so that it reads the answer rather than a reset.
constexpr std::size_t kMaxDrain = 1 << 20;
constexpr auto kDrainTimeout = 2s;

using Socket = platform::UniqueFd;

std::string ErrorText(int error) { return std::generic_category().message(error); }

// Waits until `fd` has one of `events` (or an error or a hang-up); false when the proxy stops or
// `deadline` passes first.
bool WaitFor(int fd, short events, int stop, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0 && errno != EINTR) return false;
    if (fds[1].revents) return false;
    if (fds[0].revents) return true;
  }
}

bool SendAll(int fd, std::string_view data, int stop) {
  const auto deadline = Clock::now() + kIoTimeout;
  while (!data.empty()) {
    const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno != EAGAIN && errno != EINTR) return false;
    if (!WaitFor(fd, POLLOUT, stop, deadline)) return false;
  }
  return true;
}

enum class HeadRead { kComplete, kTooLarge, kEnded };

// Reads a request head up to and including its blank line into `head`; what came after it is
// left in `rest`. kEnded when the client closed, failed or took too long.
HeadRead ReadHead(int fd, int stop, std::string& head, std::string& rest) {
  const auto deadline = Clock::now() + kIoTimeout;
  std::string data;
  char chunk[4096];
  for (;;) {
    if (const std::size_t end = data.find("\r\n\r\n"); end != std::string::npos) {
      if (end + 4 > kMaxRequestHead) return HeadRead::kTooLarge;
      head = data.substr(0, end + 4);
      rest = data.substr(end + 4);
      return HeadRead::kComplete;
    }
    if (data.size() >= kMaxRequestHead) return HeadRead::kTooLarge;
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got > 0) {
      data.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) return HeadRead::kEnded;
    if (!WaitFor(fd, POLLIN, stop, deadline)) return HeadRead::kEnded;
  }
}

struct Field {
  std::string name;
  std::string value;
};

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;
  std::vector<Field> fields;
};

bool IsToken(std::string_view text) {
  constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kMarks.find(c) != std::string_view::npos;
  });
}

// Control characters other than a tab would let a value end a line where the origin sees one.
bool HasControlCharacters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
  });
}

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// `head` ends with its blank line (ReadHead). Lines continued on the next (obsolete folding) are
// refused, as the origin might read them otherwise.
std::optional<RequestHead> ParseHead(std::string_view head) {
  RequestHead parsed;
  std::size_t at = head.find("\r\n");
  const std::string_view request_line = head.substr(0, at);
  const std::size_t first = request_line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : request_line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  parsed.method = request_line.substr(0, first);
  parsed.target = request_line.substr(first + 1, second - first - 1);
  parsed.version = request_line.substr(second + 1);
  if (!IsToken(parsed.method) || parsed.target.empty() || HasControlCharacters(parsed.target) ||
      parsed.target.find_first_of(" \t") != std::string::npos ||
      (parsed.version != "HTTP/1.0" && parsed.version != "HTTP/1.1"))
    return std::nullopt;
  for (at += 2;;) {
    const std::size_t end = head.find("\r\n", at);
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    if (line.empty()) return parsed;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)) || HasControlCharacters(line))
      return std::nullopt;
    parsed.fields.push_back({std::string(line.substr(0, colon)), std::string(TrimBlanks(line.substr(colon + 1)))});
  }
}

struct Authority {
  std::string host;  // an IPv6 address in brackets
  int port = 0;
};

bool IsHostNameCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
         c == '_';
}

bool IsIpv6Character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// "host[:port]"; without a port (or with an empty one) `default_port`, and a port is required
// when that is 0.
std::optional<Authority> ParseAuthority(std::string_view text, int default_port) {
  Authority result;
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    host = text.substr(0, close + 1);
    const std::string_view inside = host.substr(1, host.size() - 2);
    if (!std::all_of(inside.begin(), inside.end(), IsIpv6Character)) return std::nullopt;
    text.remove_prefix(close + 1);
    if (!text.empty() && !text.starts_with(':')) return std::nullopt;
  } else {
    host = text.substr(0, text.find(':'));
    if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostNameCharacter)) return std::nullopt;
    text.remove_prefix(host.size());
  }
  if (!text.empty()) port = text.substr(1);
  result.host = host;
  if (port.empty()) {
    if (default_port == 0) return std::nullopt;
    result.port = default_port;
    return result;
  }
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  result.port = std::stoi(std::string(port));
  if (result.port < 1 || result.port > 65535) return std::nullopt;
  return result;
}

struct AbsoluteTarget {
  Authority authority;
  std::string host_field;  // the URL's authority as written: the Host header
  std::string path;        // origin form: path and query
};

// "http://host[:port][/path][?query][#fragment]"; no user information, no other scheme.
std::optional<AbsoluteTarget> ParseAbsoluteTarget(std::string_view target) {
  constexpr std::string_view kScheme = "http://";
  if (target.size() < kScheme.size() || strncasecmp(target.data(), kScheme.data(), kScheme.size()) != 0)
    return std::nullopt;
  target.remove_prefix(kScheme.size());
  const std::size_t end = std::min(target.find_first_of("/?#"), target.size());
  std::optional<Authority> authority = ParseAuthority(target.substr(0, end), 80);
  if (!authority) return std::nullopt;
  std::string path(target.substr(end, target.find('#') - end));
  if (!path.starts_with('/')) path.insert(0, "/");
  return AbsoluteTarget{*authority, std::string(target.substr(0, end)), path};
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The head sent to the origin: origin form, the URL's Host, no hop-by-hop headers (those named in
// Connection included), one request on the connection.
std::string ForwardedHead(const RequestHead& request, const AbsoluteTarget& target) {
  std::vector<std::string> dropped = {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authorization",
                                      "Proxy-Authenticate", "TE", "Upgrade", "Host"};
  for (const Field& field : request.fields) {
    if (!SameName(field.name, "Connection") && !SameName(field.name, "Proxy-Connection")) continue;
    std::string_view names = field.value;
    while (!names.empty()) {
      const std::size_t comma = std::min(names.find(','), names.size());
      dropped.emplace_back(TrimBlanks(names.substr(0, comma)));
      names.remove_prefix(std::min(comma + 1, names.size()));
    }
  }
  std::string head = request.method + " " + target.path + " " + request.version + "\r\nHost: " + target.host_field + "\r\n";
  for (const Field& field : request.fields) {
    if (std::none_of(dropped.begin(), dropped.end(), [&](const std::string& name) { return SameName(field.name, name); }))
      head += field.name + ": " + field.value + "\r\n";
  }
  return head + "Connection: close\r\n\r\n";
}

// Answers `status` with `text`, then reads what the client still sends before closing.
void Refuse(int client, int stop, const char* status, const std::string& text) {
  const std::string body = text + "\n";
  const std::string answer = std::string("HTTP/1.1 ") + status +
                             "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
  if (!SendAll(client, answer, stop)) return;
  shutdown(client, SHUT_WR);
  const auto deadline = Clock::now() + kDrainTimeout;
  char chunk[4096];
  for (std::size_t drained = 0; drained < kMaxDrain;) {
    const ssize_t got = recv(client, chunk, sizeof chunk, 0);
    if (got > 0) drained += static_cast<std::size_t>(got);
    else if (got == 0 || (errno != EAGAIN && errno != EINTR) || !WaitFor(client, POLLIN, stop, deadline)) return;
  }
}

// Connects to each address of `destination` in turn; an invalid socket and `error` when none
// accepts.
Socket Connect(const platform::Destination& destination, int stop, std::string& error) {
  std::string host = destination.host;
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int failed = getaddrinfo(host.c_str(), std::to_string(destination.port).c_str(), &hints, &found)) {
    error = gai_strerror(failed);
    return Socket();
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
  const auto deadline = Clock::now() + kIoTimeout;
  for (const addrinfo* address = found; address; address = address->ai_next) {
    Socket socket_fd(socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket_fd.get() < 0) {
      error = ErrorText(errno);
      continue;
    }
    if (connect(socket_fd.get(), address->ai_addr, address->ai_addrlen) == 0) return socket_fd;
    if (errno != EINPROGRESS) {
      error = ErrorText(errno);
      continue;
    }
    if (!WaitFor(socket_fd.get(), POLLOUT, stop, deadline)) {
      error = "no answer in time";
      continue;
    }
    int failure = 0;
    socklen_t length = sizeof failure;
    getsockopt(socket_fd.get(), SOL_SOCKET, SO_ERROR, &failure, &length);
    if (failure == 0) return socket_fd;
    error = ErrorText(failure);
  }
  return Socket();
}

// Carries bytes both ways between `client` and `origin` until both directions have ended, a side
// fails or the proxy stops. A direction ends at its source's end of data, which is passed on by
// shutting the other side's writing half.
void Relay(int client, int origin, int stop) {
  struct Direction {
    int from;
    int to;
    std::string pending;  // read from `from`, not yet written to `to`
    bool open = true;
  };
  Direction directions[2] = {{client, origin, {}}, {origin, client, {}}};
  char chunk[16 * 1024];
  while (directions[0].open || directions[1].open) {
    pollfd fds[3] = {{client, 0, 0}, {origin, 0, 0}, {stop, POLLIN, 0}};
    auto entry = [&](int fd) -> pollfd& { return fds[fd == client ? 0 : 1]; };
    for (const Direction& direction : directions) {
      if (!direction.pending.empty()) entry(direction.to).events |= POLLOUT;
      else if (direction.open) entry(direction.from).events |= POLLIN;
    }
    // A side not waited for is left out: its hang-up would wake every poll.
    for (pollfd& fd : fds)
      if (fd.events == 0) fd.fd = -1;
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[2].revents) return;
    for (Direction& direction : directions) {
      if (!direction.pending.empty()) {
        if (!entry(direction.to).revents) continue;
        const ssize_t sent = send(direction.to, direction.pending.data(), direction.pending.size(), MSG_NOSIGNAL);
        if (sent >= 0) direction.pending.erase(0, static_cast<std::size_t>(sent));
        else if (errno != EAGAIN && errno != EINTR) return;
      } else if (direction.open && entry(direction.from).revents) {
        const ssize_t got = recv(direction.from, chunk, sizeof chunk, 0);
        if (got > 0) {
          direction.pending.assign(chunk, static_cast<std::size_t>(got));
        } else if (got == 0) {
          direction.open = false;
          shutdown(direction.to, SHUT_WR);
        } else if (errno != EAGAIN && errno != EINTR) {
          return;
        }
      }
    }
  }
}

void Serve(int client, int stop) {
  std::string head_text;
  std::string rest;
  switch (ReadHead(client, stop, head_text, rest)) {
    case HeadRead::kEnded:
      return;
    case HeadRead::kTooLarge:
      Refuse(client, stop, "400 Bad Request", "the request head exceeds " + std::to_string(kMaxRequestHead) + " bytes");
      return;
    case HeadRead::kComplete:
      break;
  }
  const std::optional<RequestHead> request = ParseHead(head_text);
  if (!request) {
    Refuse(client, stop, "400 Bad Request", "malformed request head");
    return;
  }
  const bool tunnel = request->method == "CONNECT";
  std::optional<Authority> authority;
  std::string to_origin = rest;
  if (tunnel) {
    authority = ParseAuthority(request->target, 0);
  } else if (std::optional<AbsoluteTarget> target = ParseAbsoluteTarget(request->target)) {
    authority = target->authority;
    to_origin = ForwardedHead(*request, *target) + rest;
  }
  if (!authority) {
    Refuse(client, stop, "400 Bad Request", "not a proxy request for http or CONNECT: " + request->target);
    return;
  }
  const platform::Destination destination =
      platform::RedirectedDestination(platform::HostsFile(), authority->host, authority->port);
  std::string error;
  Socket origin = Connect(destination, stop, error);
  if (origin.get() < 0) {
    Refuse(client, stop, "502 Bad Gateway",
           "cannot connect to " + authority->host + ":" + std::to_string(authority->port) + " at " +
               destination.host + ":" + std::to_string(destination.port) + ": " + error);
    return;
  }
  if (tunnel && !SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n", stop)) return;
  if (!SendAll(origin.get(), to_origin, stop)) return;
  Relay(client, origin.get(), stop);
}

}  // namespace

std::unique_ptr<ForwardingProxy> ForwardingProxy::Start() {
  Socket listener(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int stop[2];
  if (listener.get() < 0 || bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), SOMAXCONN) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe2(stop, O_CLOEXEC) != 0)
    return nullptr;
  return std::unique_ptr<ForwardingProxy>(
      new ForwardingProxy(std::move(listener), ntohs(address.sin_port), Socket(stop[0]), Socket(stop[1])));
}

ForwardingProxy::ForwardingProxy(platform::UniqueFd listener, int port, platform::UniqueFd stop_read,
                                 platform::UniqueFd stop_write)
    : listener_(std::move(listener)),
      port_(port),
      stop_read_(std::move(stop_read)),
      stop_write_(std::move(stop_write)) {
  acceptor_ = std::thread(&ForwardingProxy::AcceptLoop, this);
}

ForwardingProxy::~ForwardingProxy() {
  // Never read: the pipe stays readable, so every wait that watches it ends.
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(stop_write_.get(), &byte, 1);
  acceptor_.join();
  for (Connection& connection : connections_) connection.thread.join();
}

std::string ForwardingProxy::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ForwardingProxy::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    const int client = accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) {
      if (AcceptMustRest(errno)) RestFromAccepting(stop_read_.get());
      continue;
    }
    connections_.remove_if([](Connection& connection) {
      if (!connection.done->load()) return false;
      connection.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      connections_.push_back({std::thread([client, stop = stop_read_.get(), done] {
                                {
                                  Socket owned(client);
                                  Serve(client, stop);
                                }
                                done->store(true);
                              }),
                              done});
    } catch (const std::system_error&) {
      // No thread to be had (the process is at its thread limit): this connection closes unserved.
      close(client);
    }
  }
}

}  // namespace framework
