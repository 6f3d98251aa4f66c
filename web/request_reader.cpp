#include "web/request_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <set>

namespace web {
namespace {

using Subject = Question::Subject;

constexpr std::uint16_t kNewsPort = 119;

// Methods that make a line HTTP-like even when it is not a well-formed request line.
constexpr std::array<std::string_view, 16> kMethods = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH",
    "PROPFIND", "PROPPATCH", "MKCOL", "COPY", "MOVE", "LOCK", "UNLOCK"};

bool IsTchar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return IsTchar(static_cast<unsigned char>(c)); });
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool IsKnownMethod(std::string_view method) {
  return std::find(kMethods.begin(), kMethods.end(), method) != kMethods.end();
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A host name or address as the request names it: letters, digits, '-', '.', '_' (an IPv4 address
// is one of these), or a bracketed IPv6 address. Lower case, without trailing dots. Nothing when
// it is anything else (percent signs, user information, zone identifiers and other spellings a
// server might read differently are not judged).
std::optional<std::string> NormalHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string_view inside = host.substr(1, host.size() - 2);
    if (inside.empty() || !std::all_of(inside.begin(), inside.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        }))
      return std::nullopt;
    return Lower(host);
  }
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
      }))
    return std::nullopt;
  return Lower(host);
}

struct Authority {
  std::string host;
  std::optional<std::uint16_t> port;
  // host, with ":port" unless the port is `default_port`.
  std::string WithPort(std::uint16_t default_port) const {
    return port && *port != default_port ? host + ":" + std::to_string(*port) : host;
  }
};

std::optional<Authority> ParseAuthority(std::string_view text) {
  std::size_t colon = std::string_view::npos;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return std::nullopt;
      colon = close + 1;
    }
  } else {
    colon = text.find(':');
  }
  Authority authority;
  auto host = NormalHost(text.substr(0, colon));
  if (!host) return std::nullopt;
  authority.host = *host;
  if (colon != std::string_view::npos) {
    std::string_view digits = text.substr(colon + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return std::nullopt;
    if (!digits.empty()) {
      while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
      if (digits.size() > 5 || std::stoul(std::string(digits)) > 65535) return std::nullopt;
      authority.port = static_cast<std::uint16_t>(std::stoul(std::string(digits)));
    }
  }
  return authority;
}

// The control program finds a request's host by searching "Host:" anywhere in the text: a path
// must not spell it.
std::string SafePath(std::string_view path) {
  std::string safe;
  for (std::size_t at = 0; at < path.size();) {
    if (path.substr(at, 5) == "Host:") {
      safe += "Host%3A";
      at += 5;
    } else {
      safe += path[at++];
    }
  }
  return safe;
}

std::string CleanHead(std::string_view path, std::string_view version, std::string_view host) {
  return "GET " + SafePath(path) + " HTTP/" + std::string(version) + "\r\nHost: " + std::string(host) + "\r\n\r\n";
}

// The destination as the host of a question: its port is kept unless it is the default one of
// what is asked (TLS sites are judged by name alone, so by address alone).
std::string AddressHost(const Destination& destination, Subject subject) {
  if (subject == Subject::kTlsHello || destination.port == 0 || destination.port == 80 ||
      (subject == Subject::kAddress && destination.port == 443))
    return destination.host;
  return destination.host + ":" + std::to_string(destination.port);
}

Question AddressQuestion(const Destination& destination, Subject subject, std::string_view path = "/",
                         std::string_view version = "1.1") {
  return {subject, CleanHead(path, version, AddressHost(destination, subject)), destination.host};
}

// --- HTTP request heads ----------------------------------------------------------------------

// What a request head says, once the reader has all of it.
struct Head {
  enum class Status { kIncomplete, kComplete, kRefuse, kNotHttp } status = Status::kIncomplete;
  std::size_t length = 0;  // kComplete: the head's bytes, its blank line included
  Question question;
  bool connect = false;
  Authority tunnel;  // CONNECT: the target
  bool upgrade = false;
  bool chunked = false;
  std::uint64_t content_length = 0;
  bool simple = false;  // a request line without version and headers (HTTP/0.9)
};

Head Refused() { return {Head::Status::kRefuse}; }
Head NotHttp() { return {Head::Status::kNotHttp}; }

// Whether `version` could still grow into "HTTP/" DIGIT "." DIGIT.
bool CouldBeVersion(std::string_view version) {
  constexpr std::string_view kPattern = "HTTP/9.9";
  if (version.size() > kPattern.size()) return false;
  for (std::size_t i = 0; i < version.size(); ++i) {
    const bool digit = kPattern[i] == '9';
    if (digit ? !std::isdigit(static_cast<unsigned char>(version[i])) : version[i] != kPattern[i]) return false;
  }
  return true;
}

bool IsTargetChar(char c) { return static_cast<unsigned char>(c) > ' ' && c != 0x7f; }

// Whether an unfinished request line could still become one the reader accepts. A program may
// write its head in pieces, so such a start is held until its line is complete.
bool CouldBeRequestLine(std::string_view line) {
  std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return line.empty() || IsToken(line);
  if (!IsToken(line.substr(0, blank))) return false;
  std::string_view rest = line.substr(blank + 1);
  std::size_t second = rest.find(' ');
  std::string_view target = rest.substr(0, second);
  if (!std::all_of(target.begin(), target.end(), IsTargetChar)) return false;
  return second == std::string_view::npos || (second > 0 && CouldBeVersion(rest.substr(second + 1)));
}

// Whether a line that is no request the reader accepts starts like one (a known method and a
// blank): it is refused rather than passed as another protocol's.
bool HttpLike(std::string_view line) {
  std::size_t blank = line.find_first_of(" \t");
  return blank != std::string_view::npos && IsKnownMethod(line.substr(0, blank));
}

// The request line "METHOD TARGET HTTP/1.x" (no line end): its version ("1.0", ...), or nothing
// when it is not such a line.
std::optional<std::string_view> StrictRequestLine(std::string_view line, std::string_view& method,
                                                  std::string_view& target) {
  std::size_t first = line.find(' ');
  std::size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first == last) return std::nullopt;
  method = line.substr(0, first);
  target = line.substr(first + 1, last - first - 1);
  std::string_view version = line.substr(last + 1);
  if (!IsToken(method) || target.empty() || !std::all_of(target.begin(), target.end(), IsTargetChar) ||
      version.size() != 8 || !CouldBeVersion(version))
    return std::nullopt;
  return version.substr(5);
}

// Reads the head at the start of `bytes`. `first`: the stream's first bytes (not known to be HTTP).
Head ReadHead(std::string_view bytes, const Destination& destination, bool first) {
  std::size_t at = 0;
  // Servers skip empty lines before a request line.
  while (at < bytes.size() && (bytes[at] == '\r' || bytes[at] == '\n')) {
    if (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] != '\n') return first ? NotHttp() : Refused();
    ++at;
  }
  if (at > kMaxHead) return Refused();
  std::size_t line_end = bytes.find('\n', at);
  if (line_end == std::string_view::npos) {
    std::string_view partial = bytes.substr(at);
    if (!partial.empty() && partial.back() == '\r') partial.remove_suffix(1);
    if (partial.find('\r') != std::string_view::npos || !CouldBeRequestLine(partial))
      return first && !HttpLike(partial) ? NotHttp() : Refused();
    return bytes.size() > kMaxHead ? Refused() : Head{};
  }
  std::string_view line = bytes.substr(at, line_end - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view method, target;
  std::optional<std::string_view> version = line.find('\r') == std::string_view::npos
                                                ? StrictRequestLine(line, method, target)
                                                : std::nullopt;
  if (!version) {
    // "GET /path" without a version: an HTTP/0.9 request, which some servers still answer.
    std::size_t blank = line.find(' ');
    std::string_view simple_method = line.substr(0, blank);
    std::string_view simple_target = blank == std::string_view::npos ? "" : line.substr(blank + 1);
    const bool simple = IsKnownMethod(simple_method) && !simple_target.empty() &&
                        std::none_of(simple_target.begin(), simple_target.end(),
                                     [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; });
    if (simple) {
      // On a stream not known to be HTTP and not on a web port, it is some other protocol's line.
      if (first && !IsWebPort(destination.port)) return NotHttp();
      Head head{Head::Status::kComplete, line_end + 1};
      head.simple = true;
      head.question = AddressQuestion(destination, Subject::kWebRequest,
                                      simple_target.front() == '/' ? simple_target : std::string_view("/"));
      return head;
    }
    return first && !HttpLike(line) ? NotHttp() : Refused();
  }
  // HTTP/2 frames (its preface is a request line of version 2.0) cannot be judged request by request.
  if (*version != "1.0" && *version != "1.1") return Refused();

  // The header lines, up to the empty line that ends the head.
  std::optional<std::string_view> host_header;
  std::optional<std::string_view> content_length;
  std::optional<std::string_view> transfer_encoding;
  bool upgrade = false;
  std::size_t line_start = line_end + 1;
  for (;;) {
    std::size_t end = bytes.find('\n', line_start);
    if (end == std::string_view::npos) return bytes.size() > kMaxHead ? Refused() : Head{};
    std::string_view header = bytes.substr(line_start, end - line_start);
    line_start = end + 1;
    if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
    if (header.empty()) break;
    if (line_start > kMaxHead) return Refused();
    // A folded line, a bare CR or NUL, a name that is not a token: a server may read these
    // otherwise than the layer, so they are not judged.
    if (header.front() == ' ' || header.front() == '\t') return Refused();
    if (std::any_of(header.begin(), header.end(), [](char c) { return c == '\r' || c == '\0'; })) return Refused();
    std::size_t colon = header.find(':');
    if (colon == std::string_view::npos || !IsToken(header.substr(0, colon))) return Refused();
    std::string_view name = header.substr(0, colon);
    std::string_view value = TrimBlanks(header.substr(colon + 1));
    auto once = [&](std::optional<std::string_view>& field) {
      if (field) return false;
      field = value;
      return true;
    };
    if (EqualsNoCase(name, "Host") && !once(host_header)) return Refused();
    if (EqualsNoCase(name, "Content-Length") && !once(content_length)) return Refused();
    if (EqualsNoCase(name, "Transfer-Encoding") && !once(transfer_encoding)) return Refused();
    if (EqualsNoCase(name, "Upgrade")) upgrade = true;
  }
  if (line_start > kMaxHead) return Refused();

  Head head{Head::Status::kComplete, line_start};
  head.upgrade = upgrade;
  if (content_length && transfer_encoding) return Refused();
  if (content_length) {
    if (content_length->empty() || content_length->size() > 18 ||
        !std::all_of(content_length->begin(), content_length->end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return Refused();
    head.content_length = std::stoull(std::string(*content_length));
  }
  if (transfer_encoding) {
    std::string_view codings = *transfer_encoding;
    std::string_view last = TrimBlanks(codings.substr(codings.rfind(',') == std::string_view::npos ? 0 : codings.rfind(',') + 1));
    if (!EqualsNoCase(last, "chunked")) return Refused();
    head.chunked = true;
  }
  std::optional<Authority> host;
  if (host_header) {
    host = ParseAuthority(*host_header);
    if (!host) return Refused();
  }

  std::string path;
  if (method == "CONNECT") {
    auto tunnel = ParseAuthority(target);
    if (!tunnel || !tunnel->port) return Refused();
    head.connect = true;
    head.tunnel = *tunnel;
    head.question = {Subject::kWebRequest, CleanHead("/", *version, tunnel->host), tunnel->host};
    return head;
  }
  std::uint16_t default_port = 80;
  if (target == "*") {
    if (method != "OPTIONS") return Refused();
    path = "/";
  } else if (target.front() == '/') {
    path = std::string(target);
  } else {
    // absolute-form: "scheme://authority/path"; its authority is the host the request is for.
    std::size_t scheme_end = target.find("://");
    std::string_view scheme = target.substr(0, scheme_end);
    if (scheme_end == std::string_view::npos || scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0])) ||
        !std::all_of(scheme.begin(), scheme.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        }))
      return Refused();
    std::string_view rest = target.substr(scheme_end + 3);
    std::size_t authority_end = rest.find_first_of("/?#");
    std::string_view authority_text = rest.substr(0, authority_end);
    if (authority_text.find('@') != std::string_view::npos) return Refused();
    auto authority = ParseAuthority(authority_text);
    if (!authority) return Refused();
    if (host && host->host != authority->host) return Refused();
    if (EqualsNoCase(scheme, "https")) default_port = 443;
    host = authority;
    std::string_view rest_path = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
    path = rest_path.empty() || rest_path.front() != '/' ? "/" + std::string(rest_path) : std::string(rest_path);
  }
  head.question = host ? Question{Subject::kWebRequest, CleanHead(path, *version, host->WithPort(default_port)),
                                  host->host}
                       : AddressQuestion(destination, Subject::kWebRequest, path, *version);
  return head;
}

// --- TLS ---------------------------------------------------------------------------------------

constexpr unsigned char kHandshakeRecord = 0x16;
constexpr unsigned char kClientHello = 0x01;
constexpr std::size_t kMaxRecord = 16384 + 2048;
constexpr std::uint32_t kServerNameExtension = 0;

// Big-endian reader over a byte range that reports running past its end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  std::size_t left() const { return ok_ ? bytes_.size() - at_ : 0; }
  std::uint32_t Number(std::size_t width) {
    if (left() < width) return ok_ = false, 0;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes_[at_++]);
    return value;
  }
  std::string_view Take(std::size_t n) {
    if (left() < n) return ok_ = false, std::string_view{};
    std::string_view part = bytes_.substr(at_, n);
    at_ += n;
    return part;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

struct Hello {
  enum class Status { kIncomplete, kComplete, kRefuse } status = Status::kIncomplete;
  std::size_t length = 0;  // kComplete: the records that carry the ClientHello
  std::optional<std::string> server_name;
};

// The server name of a whole ClientHello body; kRefuse when the hello is malformed, names its
// server twice or by something other than a host name.
Hello ReadHelloBody(std::string_view body, std::size_t length) {
  Hello hello{Hello::Status::kComplete, length};
  Reader reader(body);
  reader.Take(2 + 32);                  // version, random
  reader.Take(reader.Number(1));        // session id
  std::uint32_t suites = reader.Number(2);
  if (suites == 0 || suites % 2 != 0) return {Hello::Status::kRefuse};
  reader.Take(suites);
  if (reader.Take(reader.Number(1)).empty()) return {Hello::Status::kRefuse};  // compression methods
  if (!reader.ok()) return {Hello::Status::kRefuse};
  if (reader.left() == 0) return hello;  // no extensions
  Reader extensions(reader.Take(reader.Number(2)));
  if (!reader.ok() || reader.left() != 0) return {Hello::Status::kRefuse};
  std::set<std::uint32_t> seen;
  while (extensions.left() > 0) {
    std::uint32_t type = extensions.Number(2);
    Reader data(extensions.Take(extensions.Number(2)));
    if (!extensions.ok() || !seen.insert(type).second) return {Hello::Status::kRefuse};
    if (type != kServerNameExtension) continue;
    Reader names(data.Take(data.Number(2)));
    if (!data.ok() || data.left() != 0) return {Hello::Status::kRefuse};
    while (names.left() > 0) {
      std::uint32_t name_type = names.Number(1);
      std::string_view name = names.Take(names.Number(2));
      if (!names.ok()) return {Hello::Status::kRefuse};
      if (name_type != 0) continue;
      auto host = NormalHost(name);
      if (hello.server_name || !host || host->front() == '[') return {Hello::Status::kRefuse};
      hello.server_name = *host;
    }
  }
  return hello;
}

// The ClientHello at the start of `bytes` (records of type 22), joined across records.
Hello ReadHello(std::string_view bytes) {
  std::string handshake;
  Reader records(bytes);
  std::size_t consumed = 0;
  while (records.left() >= 5) {
    if (records.Number(1) != kHandshakeRecord || records.Number(1) != 3) return {Hello::Status::kRefuse};
    records.Number(1);  // minor version
    std::size_t length = records.Number(2);
    if (length == 0 || length > kMaxRecord) return {Hello::Status::kRefuse};
    if (records.left() < length) break;
    handshake.append(records.Take(length));
    consumed += 5 + length;
    if (handshake.size() < 4) continue;
    if (static_cast<unsigned char>(handshake[0]) != kClientHello) return {Hello::Status::kRefuse};
    std::size_t hello_length = Reader(std::string_view(handshake).substr(1, 3)).Number(3);
    if (hello_length > kMaxHead) return {Hello::Status::kRefuse};
    if (handshake.size() >= 4 + hello_length) return ReadHelloBody(std::string_view(handshake).substr(4, hello_length), consumed);
  }
  if (!records.ok() || bytes.size() > 2 * kMaxHead) return {Hello::Status::kRefuse};
  return {};
}

// --- news ------------------------------------------------------------------------------------

// Whether a line beginning with `bytes` is (or could still be) a GROUP line.
bool CouldBeGroupLine(std::string_view bytes) {
  std::string_view word = "GROUP";
  if (bytes.size() <= word.size()) return word.substr(0, bytes.size()) == bytes;
  return bytes.substr(0, word.size()) == word && std::isspace(static_cast<unsigned char>(bytes[word.size()]));
}

}  // namespace

bool IsWebPort(std::uint16_t port) { return std::find(kWebPorts.begin(), kWebPorts.end(), port) != kWebPorts.end(); }

RequestReader::RequestReader(Destination destination) : destination_(std::move(destination)) {
  if (destination_.port == kNewsPort) mode_ = Mode::kNews;
}

std::uint64_t RequestReader::PassAhead() const {
  switch (mode_) {
    case Mode::kOpaque:
      return std::numeric_limits<std::uint64_t>::max();
    case Mode::kBody:
    case Mode::kChunkData:
      return remaining_;
    default:
      return 0;
  }
}

void RequestReader::Pass(std::uint64_t length) {
  position_ += length;
  if (mode_ != Mode::kBody && mode_ != Mode::kChunkData) return;
  remaining_ -= length;
  if (remaining_ > 0) return;
  if (mode_ == Mode::kBody) {
    mode_ = AfterRequest();
  } else {
    mode_ = Mode::kChunkEnd;
    chunk_line_ = {};
  }
}

RequestReader::Step RequestReader::Consumed(std::size_t length) {
  Step step{Step::Kind::kPass, length, position_};
  position_ += length;
  return step;
}

RequestReader::Step RequestReader::Hold(std::size_t length) {
  position_ += length;
  return {Step::Kind::kHold, length, unit_start_};
}

RequestReader::Step RequestReader::Refuse(bool http) {
  mode_ = Mode::kStopped;
  Step step{Step::Kind::kRefuse, 0, unit_start_};
  step.http = http;
  unit_.clear();
  return step;
}

RequestReader::Step RequestReader::Ask(std::size_t length, Question question) {
  Step step{Step::Kind::kAsk, length, unit_start_, std::move(question)};
  position_ += length;
  unit_.clear();
  return step;
}

RequestReader::Step RequestReader::Next(std::string_view bytes) {
  switch (mode_) {
    case Mode::kStopped:
      return {Step::Kind::kRefuse, 0, unit_start_};
    case Mode::kOpaque:
      return Consumed(bytes.size());
    case Mode::kBody: {
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
      remaining_ -= take;
      if (remaining_ == 0) mode_ = AfterRequest();
      return Consumed(take);
    }
    case Mode::kChunkSize:
    case Mode::kChunkData:
    case Mode::kChunkEnd:
    case Mode::kTrailers:
      return Chunked(bytes);
    case Mode::kAfterUpgrade:
      // The upgraded protocol's bytes (WebSocket frames never start like a request) end the
      // reading; another request is read as one.
      if (unit_.empty() && !IsTchar(static_cast<unsigned char>(bytes[0])) && bytes[0] != '\r' && bytes[0] != '\n') {
        mode_ = Mode::kOpaque;
        return Consumed(bytes.size());
      }
      return ReadUnit(bytes);
    default:
      return ReadUnit(bytes);
  }
}

RequestReader::Step RequestReader::ReadUnit(std::string_view bytes) {
  if (unit_.empty()) unit_start_ = position_;
  const std::size_t before = unit_.size();
  unit_.append(bytes);
  const std::string_view unit = unit_;
  // This call's share of a unit that ends at `unit_end`.
  auto through = [&](std::size_t unit_end) { return unit_end - before; };

  const bool first = mode_ == Mode::kFirst;
  if (first && CouldBeGroupLine(unit)) {
    // "G" may still become a GET; "GROUP" followed by a blank is a news command.
    if (unit.size() <= 5) return Hold(bytes.size());
    mode_ = Mode::kNews;
  }
  if (mode_ == Mode::kNews) return ReadNews(bytes, before);

  if (first && static_cast<unsigned char>(unit[0]) == kHandshakeRecord &&
      (unit.size() < 2 || static_cast<unsigned char>(unit[1]) == 3)) {
    Hello hello = ReadHello(unit);
    if (hello.status == Hello::Status::kIncomplete) return Hold(bytes.size());
    if (hello.status == Hello::Status::kRefuse) return Refuse(false);
    mode_ = Mode::kOpaque;
    if (!hello.server_name) return Ask(through(hello.length), AddressQuestion(destination_, Subject::kTlsHello));
    return Ask(through(hello.length),
               {Subject::kTlsHello, CleanHead("/", "1.1", *hello.server_name), *hello.server_name});
  }

  Head head = ReadHead(unit, destination_, first);
  switch (head.status) {
    case Head::Status::kIncomplete:
      return Hold(bytes.size());
    case Head::Status::kRefuse:
      return Refuse(true);
    case Head::Status::kNotHttp:
      // Not judged by its content: on a web port by its destination.
      mode_ = Mode::kOpaque;
      if (!IsWebPort(destination_.port)) {
        unit_.clear();
        return Consumed(bytes.size());
      }
      return Ask(bytes.size(), AddressQuestion(destination_, Subject::kAddress));
    case Head::Status::kComplete:
      break;
  }
  upgrade_ = head.upgrade;
  if (head.simple) {
    mode_ = Mode::kOpaque;
  } else if (head.connect) {
    mode_ = Mode::kFirst;
    destination_ = {head.tunnel.host, *head.tunnel.port};
  } else if (head.chunked) {
    mode_ = Mode::kChunkSize;
    chunk_line_ = {};
    remaining_ = 0;
  } else if (head.content_length > 0) {
    mode_ = Mode::kBody;
    remaining_ = head.content_length;
  } else {
    mode_ = AfterRequest();
  }
  return Ask(through(head.length), std::move(head.question));
}

RequestReader::Step RequestReader::ReadNews(std::string_view bytes, std::size_t before) {
  const std::string_view unit = unit_;
  const std::size_t end = unit.find('\n');
  if (line_start_ && CouldBeGroupLine(unit)) {
    if (end == std::string_view::npos) return unit.size() > kMaxHead ? Refuse(false) : Hold(bytes.size());
    return Ask(end + 1 - before, {Question::Subject::kNews, std::string(unit.substr(0, end + 1)), ""});
  }
  // Any other line passes up to its end, where the next one may be a GROUP.
  unit_.clear();
  line_start_ = end != std::string_view::npos;
  return Consumed(end == std::string_view::npos ? bytes.size() : end + 1 - before);
}

RequestReader::Step RequestReader::Chunked(std::string_view bytes) {
  auto malformed = [&](std::size_t at) {
    unit_start_ = position_ + at;
    return Refuse(true);
  };
  std::size_t at = 0;
  while (at < bytes.size()) {
    const char c = bytes[at];
    ChunkLine& line = chunk_line_;
    if (mode_ == Mode::kChunkData) {
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - at));
      at += take;
      remaining_ -= take;
      if (remaining_ == 0) {
        mode_ = Mode::kChunkEnd;
        line = {};
      }
      continue;
    }
    // Line ends: CRLF or LF; a CR not before LF is not accepted.
    if (line.cr && c != '\n') return malformed(at);
    if (c == '\r') {
      line.cr = true;
      ++at;
      continue;
    }
    const bool line_end = c == '\n';
    ++at;
    if (mode_ == Mode::kChunkEnd) {
      if (!line_end) return malformed(at - 1);
      mode_ = Mode::kChunkSize;
      line = {};
    } else if (mode_ == Mode::kChunkSize) {
      if (line_end) {
        if (line.digits == 0) return malformed(at - 1);
        mode_ = remaining_ == 0 ? Mode::kTrailers : Mode::kChunkData;
        line = {};
      } else if (!line.extension && std::isxdigit(static_cast<unsigned char>(c))) {
        if (++line.digits > 15) return malformed(at - 1);
        remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c))
                                                                      ? c - '0'
                                                                      : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
      } else if (c == ';' && line.digits > 0) {
        line.extension = true;
      } else if (!line.extension || static_cast<unsigned char>(c) < ' ' || c == 0x7f) {
        return malformed(at - 1);
      }
    } else {  // kTrailers: header lines up to an empty one
      if (line_end) {
        if (line.empty) {
          mode_ = AfterRequest();
          return Consumed(at);
        }
        line = {};
      } else if (c == '\0') {
        return malformed(at - 1);
      } else {
        line.empty = false;
      }
    }
  }
  return Consumed(at);
}

}  // namespace web
