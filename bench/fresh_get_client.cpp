// Sequential fresh-connection GETs on loopback, for comparing what a filter adds to one GET:
//   fresh_get_client --serve [--port P]           answers every request with a small page
//                                                 (GET /bytes/N: N bytes, then closes); prints its port
//   fresh_get_client --target PORT --count N [--proxy PORT] [--exchanges] [--keep-alive]
// --address A (both): the server's IPv4 address instead of 127.0.0.1.
// Each GET opens a new connection (to the target, or to the HTTP proxy), sends the request with
// "Connection: close", reads the answer to its end and closes; with --keep-alive the GETs follow
// one another on one connection (each answer read by its length). --exchanges makes, per GET, the two
// exchanges the socket layer makes (a connection record before the connect, the request head
// before the first write) through the layer protocol's client, for when the layer itself is not
// built. Prints the median and mean time of one GET and the CPU time of this process per GET, in
// microseconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "protocol/connection_record.h"
#include "protocol/exchange.h"

namespace {

in_addr server_address{htonl(INADDR_LOOPBACK)};

int Serve(int port) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr = server_address;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 128) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("serve");
    return 1;
  }
  std::printf("%u\n", ntohs(address.sin_port));
  std::fflush(stdout);
  const std::string body = "<html><body>fresh</body></html>\n";
  auto answer = [&](bool close) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           (close ? "\r\nConnection: close" : "") + "\r\n\r\n" + body;
  };
  const std::string closing = answer(true), kept = answer(false);
  for (;;) {
    int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // Each request head gets its answer; the connection ends after one that asks for that.
    std::string pending;
    char buffer[4096];
    for (bool open = true; open;) {
      const std::size_t end = pending.find("\r\n\r\n");
      if (end == std::string::npos) {
        ssize_t n = read(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      const std::string head = pending.substr(0, end);
      pending.erase(0, end + 4);
      const std::size_t blank = head.find(' ');
      const std::string path = head.substr(blank + 1, head.find(' ', blank + 1) - blank - 1);
      if (path.rfind("/bytes/", 0) == 0) {
        // A long answer of zeros, for throughput.
        std::uint64_t left = std::strtoull(path.c_str() + 7, nullptr, 10);
        const std::string long_head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                      std::to_string(left) + "\r\nConnection: close\r\n\r\n";
        static const std::vector<char> zeros(1 << 20);
        bool ok = write(connection, long_head.data(), long_head.size()) == static_cast<ssize_t>(long_head.size());
        while (ok && left > 0) {
          const ssize_t n = write(connection, zeros.data(), std::min<std::uint64_t>(left, zeros.size()));
          ok = n > 0;
          if (ok) left -= static_cast<std::uint64_t>(n);
        }
        break;
      }
      open = head.find("Connection: close") == std::string::npos;
      const std::string& text = open ? kept : closing;
      [[maybe_unused]] auto written = write(connection, text.data(), text.size());
    }
    close(connection);
  }
}

bool Exchange(std::int32_t number, std::optional<std::string> text, std::optional<protocol::ConnectionRecord> record) {
  protocol::ExchangeRequest request;
  request.pid_text = std::to_string(getpid());
  request.request_number = number;
  request.text = std::move(text);
  request.record = std::move(record);
  request.timeout_ms = 20000;
  return protocol::RunExchange(request).outcome == protocol::ExchangeOutcome::kAllowed;
}

bool Get(int target_port, int proxy_port, bool exchanges, std::int32_t& number) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &server_address, text, sizeof text);
  const std::string host = std::string(text) + ":" + std::to_string(target_port);
  const std::string request = std::string("GET ") + (proxy_port ? "http://" + host + "/" : "/") +
                              " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  const int port = proxy_port ? proxy_port : target_port;
  // The proxy listens on the loopback.
  const in_addr connect_to = proxy_port ? in_addr{htonl(INADDR_LOOPBACK)} : server_address;
  char connect_text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &connect_to, connect_text, sizeof connect_text);
  if (exchanges) {
    const auto record = protocol::ConnectionRecord::Make("/usr/bin/fresh_get_client", connect_text,
                                                         static_cast<std::uint16_t>(port),
                                                         static_cast<std::uint32_t>(getpid()), ++number);
    if (!Exchange(record.requestNumber, std::nullopt, record)) return false;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr = connect_to;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (ok && exchanges) ok = Exchange(++number, request, std::nullopt);
  ok = ok && write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
  std::string answer;
  char buffer[4096];
  for (ssize_t n; ok && (n = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return ok && answer.rfind("HTTP/1.1 200", 0) == 0 && answer.find("fresh") != std::string::npos;
}

// One answer of a kept-alive connection, read by its length.
bool ReadOneAnswer(int fd, std::string& pending) {
  char buffer[4096];
  for (;;) {
    const std::size_t end = pending.find("\r\n\r\n");
    const std::size_t length_at = pending.find("Content-Length: ");
    if (end != std::string::npos && length_at != std::string::npos && length_at < end) {
      const std::size_t whole = end + 4 + std::strtoul(pending.c_str() + length_at + 16, nullptr, 10);
      if (pending.size() >= whole) {
        const bool ok = pending.rfind("HTTP/1.1 200", 0) == 0;
        pending.erase(0, whole);
        return ok;
      }
    }
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

// `count` GETs one after the other on one connection; the time of each in `us`.
bool KeptAliveGets(int port, int count, std::vector<double>& us) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &server_address, text, sizeof text);
  const std::string request = "GET / HTTP/1.1\r\nHost: " + std::string(text) + ":" + std::to_string(port) + "\r\n\r\n";
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr = server_address;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  std::string pending;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()) ||
        !ReadOneAnswer(fd, pending)) {
      close(fd);
      return false;
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int target = 0, proxy = 0, count = 1000, serve_port = 0;
  bool exchanges = false, keep_alive = false, serve = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (arg == "--serve") serve = true;
    else if (arg == "--port") serve_port = value();
    else if (arg == "--address") {
      if (i + 1 >= argc || inet_pton(AF_INET, argv[++i], &server_address) != 1) return 2;
    } else if (arg == "--target") target = value();
    else if (arg == "--proxy") proxy = value();
    else if (arg == "--count") count = value();
    else if (arg == "--exchanges") exchanges = true;
    else if (arg == "--keep-alive") keep_alive = true;
    else {
      std::fprintf(stderr,
                   "usage: fresh_get_client [--address A] (--serve [--port P] | --target PORT [--count N] [--proxy PORT] "
                   "[--exchanges] [--keep-alive])\n");
      return 2;
    }
  }
  if (serve) return Serve(serve_port);
  std::int32_t number = 0;
  std::vector<double> us;
  if (keep_alive && !KeptAliveGets(target, count, us)) {
    std::fprintf(stderr, "a kept-alive GET failed\n");
    return 1;
  }
  for (int i = 0; !keep_alive && i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!Get(target, proxy, exchanges, number)) {
      std::fprintf(stderr, "GET %d failed\n", i + 1);
      return 1;
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu_us = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  std::printf("median_us %.1f mean_us %.1f cpu_us %.1f\n", us[us.size() / 2],
              std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size()),
              cpu_us / static_cast<double>(us.size()));
  return 0;
}
