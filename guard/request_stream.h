#pragma once
// The bytes a client sends toward the server, step by step as the guard lets them through: each
// request is judged before any of its bytes go, and not only the first: on a kept-alive plain HTTP
// connection every request head is read (pipelined ones one after the other), its body passes
// unjudged (Content-Length, or chunked), and the next head is judged again. A proxy CONNECT is
// judged by its host and the tunnel's first bytes (its ClientHello) again. A ClientHello, a news
// line or anything that is not a request is judged once, by what names its site (the server name,
// the group, or else the destination), and the rest of that stream passes unjudged, as the layer
// leaves such streams after their first bytes.
//
// A request whose body length the guard cannot tell for sure (Content-Length and
// Transfer-Encoding together, lengths that disagree, a coding other than chunked last, folded or
// malformed header lines) is refused, and so is a request start that grows past MaxRequestBytes():
// the guard and the server must never disagree about where the next request begins.
//
// One object per connection; not thread-safe.
#include <cstdint>
#include <string>
#include <string_view>

#include "guard/layer_judgement.h"

namespace guard {

class RequestStream {
 public:
  struct Step {
    enum Kind {
      kNeedMore,  // none of the buffered bytes may go yet: read more
      kJudge,     // ask about `request`; allowed, the first `length` buffered bytes go
      kPass,      // `length` bytes go unjudged (a body); more than are buffered, when so
      kPassRest,  // everything from here on goes unjudged
      kRefuse,    // the stream cannot be followed: end the connection
    };
    Kind kind = kNeedMore;
    JudgeableRequest request;
    std::uint64_t length = 0;
  };

  // `destination_host`: the address the client connected to (ReadRequest's).
  explicit RequestStream(std::string destination_host) : destination_host_(std::move(destination_host)) {}

  // The next step for `buffered`, the bytes read from the client and not yet let through. The
  // stream takes the step as done: after kJudge the request's bytes (and after kPass the body's)
  // count as gone, so the next call is given what follows them.
  Step Next(std::string_view buffered);

 private:
  enum class State { kRequest, kBody, kChunkSize, kTrailer, kRest };

  Step NextRequest(std::string_view buffered);
  Step NextChunk(std::string_view buffered);
  Step NextTrailer(std::string_view buffered);

  std::string destination_host_;
  State state_ = State::kRequest;
  std::uint64_t body_left_ = 0;
};

}  // namespace guard
