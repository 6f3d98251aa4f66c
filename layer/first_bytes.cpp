/*
 * Sorts the first outgoing bytes of a TCP stream into a TLS ClientHello, a GROUP line or an HTTP
 * request head, and builds the text to ask about. ReadFirstBytes picks the path by the opening
 * bytes. TLS goes through TlsServerName and its bounds-checked Reader; HTTP goes through
 * CouldBeMethod and WebRequest, and GetHead rebuilds other requests as a GET head. A start that
 * may still grow into its deciding part gives kIncomplete, so the caller asks again with more
 * bytes; any other start gives a default FirstBytes, kOther.
 */
#include "layer/first_bytes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace layer {
namespace {

constexpr std::array<std::string_view, 9> kMethods = {"GET",    "POST",  "HEAD",    "PUT",    "DELETE",
                                                      "OPTIONS", "PATCH", "CONNECT", "TRACE"};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Whether `bytes` could still grow into "METHOD " of a known method.
bool CouldBeMethod(std::string_view bytes) {
  for (std::string_view method : kMethods) {
    // Only the bytes present are compared, so a partial start still matches: "PO" matches the
    // start of "POST ", while "GETX" fails against "GET ".
    std::size_t n = std::min(bytes.size(), method.size() + 1);
    std::string with_blank = std::string(method) + " ";
    if (bytes.compare(0, n, with_blank, 0, n) == 0) return true;
  }
  return false;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string GetHead(std::string_view target, std::string_view host) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n";
}

FirstBytes WebRequest(std::string_view bytes) {
  std::size_t line_end = bytes.find('\n');
  if (line_end == std::string_view::npos) return {StreamKind::kIncomplete, {}};
  std::string_view request_line = Trim(bytes.substr(0, line_end));
  // A request line needs two blanks and a last word starting "HTTP/". For "GET /a HTTP/1.1",
  // first_blank is 3, last_blank is 6 and the target is "/a".
  std::size_t first_blank = request_line.find(' ');
  std::size_t last_blank = request_line.rfind(' ');
  if (first_blank == std::string_view::npos || last_blank == first_blank ||
      !StartsWith(request_line.substr(last_blank + 1), "HTTP/"))
    return {};
  std::string_view method = request_line.substr(0, first_blank);
  std::string_view target = Trim(request_line.substr(first_blank + 1, last_blank - first_blank - 1));
  if (target.empty()) return {};

  // Header lines up to the blank line; a Host header decides, the end of the head without one
  // means the request names no site.
  std::size_t at = line_end + 1;
  for (;;) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) return {StreamKind::kIncomplete, {}};
    std::string_view line = bytes.substr(at, end - at);
    if (Trim(line).empty()) return {};
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualsIgnoringCase(line.substr(0, colon), "Host")) {
      std::string_view host = Trim(line.substr(colon + 1));
      if (host.empty()) return {};
      if (method == "CONNECT") {
        // The tunnel's host comes from the target, not the Host header: "example.com:443" gives
        // "example.com". A target with no colon is kept whole, since substr with npos takes all of
        // it.
        std::string_view tunnel_host = target.substr(0, target.rfind(':'));
        return {StreamKind::kWebRequest, GetHead("/", tunnel_host)};
      }
      if (method != "GET") return {StreamKind::kWebRequest, GetHead(target, host)};
      // With no CRLF CRLF among the bytes yet, every byte seen so far is asked about, though the
      // head may be unfinished.
      std::size_t head_end = bytes.find("\r\n\r\n");
      std::string_view head = head_end == std::string_view::npos ? bytes : bytes.substr(0, head_end + 4);
      return {StreamKind::kWebRequest, std::string(head)};
    }
    at = end + 1;
  }
}

// Big-endian reader over a byte range that reports running past its end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  // Once a read runs past the end, ok_ stays false and left() is 0, so every later read fails too.
  // Parsing can then run unchecked and test ok() once.
  std::size_t left() const { return ok_ ? bytes_.size() - at_ : 0; }
  std::uint32_t Number(std::size_t width) {
    if (left() < width) return ok_ = false, 0;
    std::uint32_t value = 0;
    // Width is at most 4 here; bytes 00 01 2c with width 3 give 300.
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes_[at_++]);
    return value;
  }
  std::string_view Take(std::size_t n) {
    if (left() < n) return ok_ = false, std::string_view{};
    std::string_view part = bytes_.substr(at_, n);
    at_ += n;
    return part;
  }
  void Skip(std::size_t n) { Take(n); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

constexpr unsigned char kHandshakeRecord = 0x16;
constexpr unsigned char kClientHello = 0x01;
constexpr std::uint32_t kServerNameExtension = 0;
constexpr std::uint32_t kHostName = 0;

}  // namespace

std::string TlsServerName(std::string_view bytes, bool& complete) {
  // The handshake message may be split over several records: join their bodies first.
  std::string handshake;
  Reader records(bytes);
  // Each record starts with a 5-byte header: type, version and a 2-byte body length. Bodies of
  // consecutive handshake records are joined; a record of another type, or one cut short, ends the
  // join.
  while (records.left() >= 5) {
    if (records.Number(1) != kHandshakeRecord) break;
    records.Skip(2);  // record version
    std::size_t length = records.Number(2);
    std::string_view body = records.Take(std::min(length, records.left()));
    handshake.append(body);
    if (body.size() < length) break;
  }
  complete = false;
  Reader hello(handshake);
  std::uint32_t message = hello.Number(1);
  std::size_t hello_length = hello.Number(3);
  if (!hello.ok()) return {};  // the handshake header is not all written yet
  // A first message other than ClientHello counts as complete with no name, so the stream is not
  // waited on.
  if (message != kClientHello) {
    complete = true;
    return {};
  }
  if (hello.left() < hello_length) return {};  // nor is the whole ClientHello
  complete = true;
  Reader body(hello.Take(hello_length));
  body.Skip(2 + 32);                // client version, random
  body.Skip(body.Number(1));        // session id
  body.Skip(body.Number(2));        // cipher suites
  body.Skip(body.Number(1));        // compression methods
  // Lengths come from the message itself. One that runs past its range fails that Reader and ends
  // the loops below, leaving the name empty while complete stays true.
  Reader extensions(body.Take(body.Number(2)));
  while (extensions.ok() && extensions.left() >= 4) {
    std::uint32_t extension = extensions.Number(2);
    Reader data(extensions.Take(extensions.Number(2)));
    if (extension != kServerNameExtension) continue;
    Reader names(data.Take(data.Number(2)));
    while (names.ok() && names.left() >= 3) {
      std::uint32_t name_type = names.Number(1);
      std::string_view name = names.Take(names.Number(2));
      // The first host_name entry that reads in full is the answer.
      if (name_type == kHostName && names.ok()) return std::string(name);
    }
  }
  return {};
}

FirstBytes ReadFirstBytes(std::string_view bytes) {
  if (bytes.empty()) return {StreamKind::kIncomplete, {}};
  if (static_cast<unsigned char>(bytes[0]) == kHandshakeRecord) {
    // The five record-header bytes plus the handshake type must be present before parsing is worth
    // trying.
    if (bytes.size() < 6) return {StreamKind::kIncomplete, {}};
    bool complete = false;
    std::string name = TlsServerName(bytes, complete);
    if (!complete) return {StreamKind::kIncomplete, {}};
    if (name.empty()) return {};
    return {StreamKind::kTlsHello, GetHead("/", name)};
  }
  // The second test lets a start shorter than "GROUP", such as "GR", wait for more bytes.
  if (StartsWith(bytes, "GROUP") || StartsWith("GROUP", bytes)) {
    std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return {StreamKind::kIncomplete, {}};
    // The sixth byte must be whitespace: "GROUP alt.test" is asked as its line up to and including
    // the '\n', while "GROUPS" is kOther.
    if (bytes.size() < 6 || !std::isspace(static_cast<unsigned char>(bytes[5]))) return {};
    return {StreamKind::kNews, std::string(bytes.substr(0, end + 1))};
  }
  if (!CouldBeMethod(bytes)) return {};
  return WebRequest(bytes);
}

}  // namespace layer
