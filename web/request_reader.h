#pragma once
// The requests in the bytes a program writes on one TCP stream, read in order as they go out, and
// the question asked of the control program about each of them. Whatever judges a program's
// stream (the socket layer in the program, anything that judges its connections from outside)
// reads it with this one reader, so that all of them judge alike.
//
// What a stream carries, decided by its first bytes:
//   HTTP      every request head is judged (keep-alive, pipelining, proxies): the reader follows the
//             message framing (Content-Length, chunked bodies) from one head to the next. A CONNECT
//             is judged by its target; the tunnel's first bytes are then read like a stream's first
//             bytes, with the target as their destination. After a request that asks for an
//             upgrade (WebSocket), bytes that do not start another request end the reading.
//   TLS       the ClientHello, whole even when split over records and writes, is judged by its
//             server name; without one by the destination address. Then nothing more is read.
//   news      every line that starts with "GROUP" is judged as that line.
//   anything else, on a web port (80, 443, 3128, 8000, 8080, 8443, 8888, and the CONNECT ports
//             alike): judged by the destination address; elsewhere not judged by content.
//
// The question is always a clean request head made by the reader, never bytes of the program:
//   "GET PATH HTTP/1.x\r\nHost: HOST\r\n\r\n"
// with exactly the host the request will be served for: the absolute-form target's authority (a
// proxy request) or the one Host header, lower case, without a trailing dot or a default port,
// or the destination address when the request names none. The bytes that go to the server are the
// program's own, unchanged; what makes them safe to pass is that a head is passed only when the
// reading that made its question is the only reading it allows: header names are matched without
// regard to case and only at a line start, and every head a server could read otherwise is
// refused instead of judged (a second Host, a folded line, a bare CR, a name with blanks, an
// absolute target whose host differs from Host or that carries user information, both
// Content-Length and Transfer-Encoding, a transfer coding that does not end in chunked, HTTP
// versions other than 1.0 and 1.1, the HTTP/2 preface, a head over kMaxHead). A head that is
// HTTP-like but not well-formed is refused too, so that nothing passes as "not HTTP" that a
// lenient server would serve.
//
// Pure; a reader is a small value (a caller copies it to try bytes it may not send yet).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// Where a stream's bytes go: the peer's address as a host ("10.0.0.1", "[2001:db8::1]") and port;
// inside a CONNECT tunnel, its target.
struct Destination {
  std::string host;
  std::uint16_t port = 0;
};

// Ports on which every stream is judged, whatever its first bytes: the web's and the usual proxy
// ports. The kernel's rules send the filtered users' connections to these ports to the guard.
inline constexpr std::array<std::uint16_t, 7> kWebPorts = {80, 443, 3128, 8000, 8080, 8443, 8888};
bool IsWebPort(std::uint16_t port);

struct Question {
  enum class Subject { kWebRequest, kTlsHello, kNews, kAddress };
  Subject subject = Subject::kWebRequest;
  std::string text;  // what the control program is asked
  std::string host;  // the host the text names, without port ("" for news)
};

// A head (or ClientHello) larger than this is refused.
inline constexpr std::size_t kMaxHead = 64 * 1024;

class RequestReader {
 public:
  struct Step {
    enum class Kind {
      kPass,    // `length` bytes need no question
      kAsk,     // `length` bytes complete a unit (head, ClientHello, line) that `question` judges;
                // the unit began at stream offset `unit_start`
      kHold,    // all `length` bytes given belong to a unit still incomplete, begun at `unit_start`
      kRefuse,  // the unit begun at `unit_start` cannot be judged: the stream must stop
    };
    Kind kind = Kind::kPass;
    std::size_t length = 0;
    std::uint64_t unit_start = 0;
    std::optional<Question> question;  // kAsk
    // kRefuse: the program speaks HTTP there (it may be answered with a page; otherwise reset).
    bool http = false;
  };

  explicit RequestReader(Destination destination);

  // Reads on from where the last call stopped. `bytes` must not be empty. Consumes `length` bytes
  // (all of them for kHold; none that count after kRefuse, which is final).
  Step Next(std::string_view bytes);

  // Bytes consumed so far (stream offset of the next byte).
  std::uint64_t position() const { return position_; }
  // How many of the next bytes pass without reading (a body's rest, a tunnel after its start).
  std::uint64_t PassAhead() const;
  // Takes `length` (at most PassAhead()) bytes without looking at them.
  void Pass(std::uint64_t length);

 private:
  enum class Mode { kFirst, kHttp, kAfterUpgrade, kBody, kChunkSize, kChunkData, kChunkEnd, kTrailers, kNews,
                    kOpaque, kStopped };

  Step ReadUnit(std::string_view bytes);
  Step ReadNews(std::string_view bytes, std::size_t before);
  Step Chunked(std::string_view bytes);
  Step Consumed(std::size_t length);
  Step Hold(std::size_t length);
  Step Ask(std::size_t length, Question question);
  Step Refuse(bool http);
  // The mode after a request's body (or at once without one).
  Mode AfterRequest() const { return upgrade_ ? Mode::kAfterUpgrade : Mode::kHttp; }

  Destination destination_;   // of the stream, or of the tunnel being started
  Mode mode_ = Mode::kFirst;
  std::uint64_t position_ = 0;
  std::string unit_;             // the unfinished unit's bytes so far
  std::uint64_t unit_start_ = 0;
  std::uint64_t remaining_ = 0;  // kBody, kChunkData: bytes left
  bool upgrade_ = false;         // the last request asked for an upgrade
  bool line_start_ = true;       // kNews: the next byte starts a line
  // A chunk-size line or a trailer line being read.
  struct ChunkLine {
    int digits = 0;
    bool extension = false;
    bool cr = false;
    bool empty = true;
  } chunk_line_;
};

}  // namespace web
