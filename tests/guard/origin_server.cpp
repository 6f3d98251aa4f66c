/*
 * Runs the test origin server described in its header on one thread. Listen binds non-blocking
 * listening sockets before Start, Start runs Serve on thread_, and the destructor wakes the epoll
 * loop through the stop_ eventfd and joins it. Serve keeps one Client per accepted descriptor and
 * drives each through work, which writes pending output, parses the next request head from input,
 * then reads more, until the socket would block. Pattern bodies are sent straight out of the
 * shared pattern string at a running offset, while Body and Answer build the same bytes in full
 * for tests to compare against.
 */
#include "tests/guard/origin_server.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <memory>
#include <stdexcept>

namespace guard_testing {
namespace {

// A prime length, so that no chunk of a body equals the chunk a whole pattern further on.
constexpr std::size_t kPatternSize = 1000003;

const std::string& Pattern() {
  // Built once by a xorshift generator from a fixed seed, keeping the low byte of each state, so
  // the server and Body always produce identical bytes.
  static const std::string pattern = [] {
    std::string bytes(kPatternSize, '\0');
    std::uint32_t state = 2463534242u;
    for (char& byte : bytes) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      byte = static_cast<char>(state);
    }
    return bytes;
  }();
  return pattern;
}

constexpr std::string_view kBytesPath = "/bytes/";

std::uint64_t BodySize(const std::string& path) {
  // For "/bytes/4096" this parses 4096 without building the body; any other path is measured by
  // building its page.
  if (path.rfind(kBytesPath, 0) == 0) return std::stoull(path.substr(kBytesPath.size()));
  return Body(path).size();
}

// For size 5 and close false this gives the status line, Content-Type, "Content-Length: 5" and the
// blank line; close adds a Connection line before the blank line.
std::string Head(std::uint64_t size, bool close) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(size) +
         (close ? "\r\nConnection: close" : "") + "\r\n\r\n";
}

// Whether a request head says "Connection: close" (any case).
bool AsksToClose(std::string_view head) {
  std::string lower(head);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The match needs a line end before and after the header, so the request line never matches, and
  // callers must pass the head through its last header's CRLF; only the exact value "close" after
  // one space counts.
  return lower.find("\r\nconnection: close\r\n") != std::string::npos;
}

}  // namespace

std::string Body(const std::string& path) {
  if (path.rfind(kBytesPath, 0) != 0) return "<html><body>page " + path + "</body></html>\n";
  const std::uint64_t size = std::stoull(path.substr(kBytesPath.size()));
  std::string body;
  body.reserve(size);
  while (body.size() < size) body.append(Pattern(), 0, std::min<std::size_t>(kPatternSize, size - body.size()));
  return body;
}

std::string Answer(const std::string& path) { return Head(BodySize(path), false) + Body(path); }

struct OriginServer::Client {
  platform::UniqueFd fd;
  bool await_end = false;
  // Bytes read but not yet consumed as a request head; pipelined requests wait here in order.
  std::string input;
  std::string output;          // head (or page) still to write
  std::string path;            // of the body being written
  std::uint64_t body_left = 0;  // pattern bytes still to write
  // Count of body bytes already sent; its remainder by kPatternSize is where the next send starts
  // in the pattern.
  std::uint64_t body_at = 0;
  bool ended = false;          // the client's end of writing
  bool closing = false;        // close once everything is written
  bool awaiting = false;       // await_end: the head came, the end not yet
};

OriginServer::OriginServer() : stop_(eventfd(0, EFD_CLOEXEC)) {}

OriginServer::~OriginServer() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  // Makes the eventfd readable, so Serve sees tag 0 and returns before the join.
  [[maybe_unused]] const ssize_t written = write(stop_.get(), &one, sizeof one);
  thread_.join();
}

void OriginServer::Listen(const std::string& address, std::uint16_t port, bool await_end) {
  // Any colon is taken as an IPv6 address.
  const bool v6 = address.find(':') != std::string::npos;
  platform::UniqueFd fd(socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int on = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a->sin_addr);
    length = sizeof *a;
  }
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd.get(), 4096) != 0)
    throw std::runtime_error("origin server cannot listen at " + address + ":" + std::to_string(port));
  listeners_.push_back(std::move(fd));
  await_end_.push_back(await_end);
}

void OriginServer::Start() {
  thread_ = std::thread([this] { Serve(); });
}

void OriginServer::Serve() {
  platform::UniqueFd epoll(epoll_create1(EPOLL_CLOEXEC));
  auto watch = [&](int fd, std::uint64_t tag, std::uint32_t events, int operation) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = tag;
    epoll_ctl(epoll.get(), operation, fd, &event);
  };
  // Tags: 0 the stop, 1.. the listeners, fds from 1000 on the clients (by descriptor).
  constexpr std::uint64_t kClients = 1000;
  watch(stop_.get(), 0, EPOLLIN, EPOLL_CTL_ADD);
  for (std::size_t i = 0; i < listeners_.size(); ++i) watch(listeners_[i].get(), 1 + i, EPOLLIN, EPOLL_CTL_ADD);
  std::map<int, std::unique_ptr<Client>> clients;

  // Works on a client as far as it can (edge-triggered: until the socket would block); false when
  // it is done with.
  auto work = [&](Client& c) {
    for (;;) {
      while (!c.output.empty() || c.body_left > 0) {
        const char* data;
        std::size_t size;
        if (!c.output.empty()) {
          data = c.output.data();
          size = c.output.size();
        } else {
          // A send stops at the pattern's end; with at 999000 and body_left 5000 it sends at most
          // 1003 bytes, then the next round wraps to offset 0.
          const std::size_t at = static_cast<std::size_t>(c.body_at % kPatternSize);
          data = Pattern().data() + at;
          size = static_cast<std::size_t>(std::min<std::uint64_t>(c.body_left, kPatternSize - at));
        }
        const ssize_t n = send(c.fd.get(), data, size, MSG_NOSIGNAL);
        // EAGAIN keeps the client until the next edge; any other error drops it.
        if (n < 0) return errno == EAGAIN;
        if (!c.output.empty()) {
          c.output.erase(0, static_cast<std::size_t>(n));
        } else {
          c.body_left -= static_cast<std::uint64_t>(n);
          c.body_at += static_cast<std::uint64_t>(n);
        }
      }
      // Returning false makes the caller erase the client, which closes its descriptor.
      if (c.closing) return false;
      const std::size_t end = c.input.find("\r\n\r\n");
      // Only after the head came and recv saw end of stream does the await-end listener answer,
      // and then closes.
      if (c.awaiting && c.ended) {
        c.output = Head(std::string(kSawTheEnd).size(), true) + kSawTheEnd;
        c.closing = true;
        continue;
      }
      // Output is fully written before the next head is parsed, so pipelined answers leave in
      // request order.
      if (!c.awaiting && end != std::string::npos) {
        const std::size_t blank = c.input.find(' ');
        // The path is the text between the first and second spaces of the request line.
        const std::string path = c.input.substr(blank + 1, c.input.find(' ', blank + 1) - blank - 1);
        const bool close = AsksToClose(std::string_view(c.input).substr(0, end + 2));
        c.input.erase(0, end + 4);
        // No answer is queued; later input is kept but never answered.
        if (c.await_end) {
          c.awaiting = true;
          continue;
        }
        const std::uint64_t size = BodySize(path);
        c.output = Head(size, close);
        c.closing = close;
        // Pattern bodies are streamed by body_left and body_at; pages are appended to the head in
        // output.
        if (path.rfind(kBytesPath, 0) == 0) {
          c.body_left = size;
          c.body_at = 0;
        } else {
          c.output += Body(path);
        }
        continue;
      }
      // The peer stopped writing and no complete head remains, so the client is finished.
      if (c.ended) return false;
      char chunk[65536];
      const ssize_t n = recv(c.fd.get(), chunk, sizeof chunk, 0);
      if (n < 0) return errno == EAGAIN;
      if (n == 0) c.ended = true;
      c.input.append(chunk, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    }
  };

  epoll_event events[256];
  for (;;) {
    const int count = epoll_wait(epoll.get(), events, 256, -1);
    for (int i = 0; i < count; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      // Returning destroys the client map and the epoll descriptor, closing every connection.
      if (tag == 0) return;
      if (tag < kClients) {
        const std::size_t listener = tag - 1;
        // Accepts until the listener would block; each new client is worked at once in case its
        // request already arrived.
        for (int fd; (fd = accept4(listeners_[listener].get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
          auto client = std::make_unique<Client>();
          client->fd.reset(fd);
          client->await_end = await_end_[listener];
          watch(fd, kClients + static_cast<std::uint64_t>(fd), EPOLLIN | EPOLLOUT | EPOLLET, EPOLL_CTL_ADD);
          Client& added = *client;
          clients[fd] = std::move(client);
          if (!work(added)) clients.erase(fd);
        }
        continue;
      }
      const int fd = static_cast<int>(tag - kClients);
      const auto it = clients.find(fd);
      // An event for a descriptor already erased finds no entry and is ignored.
      if (it != clients.end() && !work(*it->second)) clients.erase(it);
    }
  }
}

}  // namespace guard_testing
