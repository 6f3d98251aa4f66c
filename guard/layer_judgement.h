#pragma once
// What the guard takes from the socket layer so that both judge a request alike: which text the
// control program is asked about for the first bytes of a request, and the answer a stopped web
// request gets. There is one parser of first bytes and one set of block pages; this is the only
// place in the guard that knows where they live (today layer/first_bytes.h and
// layer/block_answer.h).
//
// Pure; thread-safe.
#include <cstddef>
#include <string>
#include <string_view>

namespace guard {

enum class RequestKind {
  kIncomplete,  // the start of a request whose deciding part has not come yet
  kOther,       // anything else: judged by the connection's destination alone
  kWeb,         // an HTTP request head
  kTls,         // a TLS ClientHello
  kNews,        // a news GROUP line
};

struct JudgeableRequest {
  RequestKind kind = RequestKind::kIncomplete;
  std::string text;     // what the control program is asked about (all but kIncomplete)
  bool tunnel = false;  // kWeb: a proxy CONNECT, after whose head a new stream begins
};

// Past this many bytes a request that is still incomplete is not waited for any longer.
std::size_t MaxRequestBytes();

// The request at the start of `bytes`, as the layer reads a stream's first bytes. What the layer
// passes unjudged is judged here by the connection's destination, `destination_host` (the address
// the program connected to, IPv6 in brackets), as the request "GET /" of that host: a ClientHello
// that names no server, an HTTP request head without a Host header, and anything else sent to the
// web ports the guard is given (kOther).
JudgeableRequest ReadRequest(std::string_view bytes, std::string_view destination_host);

enum class BlockReason { kBlocked, kNotRunning };

// The whole HTTP answer a stopped web request gets ("403 Forbidden", its page, the end of the
// connection), the same as the layer gives.
std::string BlockAnswer(BlockReason reason);

}  // namespace guard
