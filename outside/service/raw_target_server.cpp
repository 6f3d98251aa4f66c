/*
 * Lets cpp-httplib accept queries holding raw "?" and "#". Each connection's stream is wrapped so
 * that its request line is escaped before the library parses it. RawQuery and RawTarget then undo
 * that escaping from request.target. Both directions read kEscapes, so a change to that table
 * applies to each side.
 */
#include "outside/service/raw_target_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <iterator>

namespace outside {
namespace {

// Caps the bytes buffered while looking for the request line's "\n"; past the cap the buffered
// bytes pass through unescaped.
constexpr size_t kMaxRequestLine = 64 * 1024;

// Characters of a query that the library would act on, and how they travel through it.
struct Escape {
  char raw;
  const char* escaped;
};
// "%" is escaped too, so a literal "%3F" from the client travels as "%253F" and comes back as
// "%3F", not "?".
constexpr Escape kEscapes[] = {{'%', "%25"}, {'?', "%3F"}, {'#', "%23"}};

// Escapes the query part of the request-target in "GET target HTTP/1.1\r\n".
std::string EscapeRequestLine(const std::string& line) {
  size_t target = line.find(' ');
  size_t version = line.rfind(' ');
  // A line without a distinct target and version is handed on untouched, for the library to judge.
  if (target == std::string::npos || version <= target) return line;
  size_t query = line.find('?', target);
  if (query == std::string::npos || query > version) return line;
  std::string escaped = line.substr(0, query + 1);
  for (size_t i = query + 1; i < version; ++i) {
    auto e = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                          [&](const Escape& x) { return x.raw == line[i]; });
    if (e != std::end(kEscapes)) {
      escaped += e->escaped;
    } else {
      escaped += line[i];
    }
  }
  // This keeps " HTTP/1.1" and any trailing "\r", since the caller cuts the line only at "\n".
  return escaped + line.substr(version);
}

std::string UnescapeQuery(const std::string& text) {
  std::string raw;
  for (size_t i = 0; i < text.size(); ++i) {
    auto e = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                          [&](const Escape& x) { return text.compare(i, 3, x.escaped) == 0; });
    if (e != std::end(kEscapes)) {
      raw += e->raw;
      // Skips the rest of the escape; near the end, compare sees a shorter tail and simply fails
      // to match.
      i += 2;
    } else {
      raw += text[i];
    }
  }
  return raw;
}

// Passes a connection's bytes through, escaping its first line (the request line).
class RequestLineStream : public httplib::Stream {
 public:
  explicit RequestLineStream(httplib::Stream& inner) : inner_(inner) {}

  // Buffered bytes count as readable even when the socket has nothing left, because
  // ReadRequestLine may already have drained them.
  bool is_readable() const override { return pending_ < buffer_.size() || inner_.is_readable(); }
  bool is_writable() const override { return inner_.is_writable(); }

  ssize_t read(char* ptr, size_t size) override {
    // This runs only on the first read, which keeps reading until a "\n", the cap, or the end of
    // input.
    if (!line_done_) ReadRequestLine();
    if (pending_ < buffer_.size()) {
      size_t n = std::min(size, buffer_.size() - pending_);
      buffer_.copy(ptr, n, pending_);
      pending_ += n;
      return static_cast<ssize_t>(n);
    }
    return inner_.read(ptr, size);
  }
  ssize_t write(const char* ptr, size_t size) override { return inner_.write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    inner_.get_remote_ip_and_port(ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    inner_.get_local_ip_and_port(ip, port);
  }
  socket_t socket() const override { return inner_.socket(); }

 private:
  void ReadRequestLine() {
    line_done_ = true;
    char chunk[4096];
    size_t end;
    while ((end = buffer_.find('\n')) == std::string::npos && buffer_.size() < kMaxRequestLine) {
      ssize_t n = inner_.read(chunk, sizeof chunk);
      if (n <= 0) return;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    // The "\n" and every byte read after it, body included, follow the escaped line unchanged.
    if (end != std::string::npos) buffer_ = EscapeRequestLine(buffer_.substr(0, end)) + buffer_.substr(end);
  }

  httplib::Stream& inner_;
  std::string buffer_;
  size_t pending_ = 0;
  bool line_done_ = false;
};

}  // namespace

std::string RawTargetServer::RawQuery(const httplib::Request& request) {
  size_t mark = request.target.find('?');
  return mark == std::string::npos ? "" : UnescapeQuery(request.target.substr(mark + 1));
}

std::string RawTargetServer::RawTarget(const httplib::Request& request) {
  size_t mark = request.target.find('?');
  return mark == std::string::npos ? request.target : request.target.substr(0, mark + 1) + RawQuery(request);
}

bool RawTargetServer::process_and_close_socket(socket_t sock) {
  bool ok = httplib::detail::process_client_socket(
      sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
      [this](httplib::Stream& socket_stream) {
        RequestLineStream stream(socket_stream);
        bool connection_closed = false;
        // One call handles one request; the socket is then shut down and closed whatever it
        // returned.
        return process_request(stream, true, connection_closed, [](httplib::Request&) {});
      });
  ::shutdown(sock, SHUT_RDWR);
  httplib::detail::close_socket(sock);
  return ok;
}

}  // namespace outside
