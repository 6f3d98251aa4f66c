#pragma once
// What the first outgoing bytes of a TCP stream say about the request they start, and the text the
// layer asks the control program about:
//   kWebRequest  an HTTP request head with a Host header. A GET head is asked as it is (up to the
//                blank line that ends it); any other method is asked as the GET of the same
//                address ("GET TARGET HTTP/1.1\r\nHost: HOST\r\n\r\n"), since the control program
//                judges web requests by their GET line; CONNECT to a proxy as "GET / ..." of the
//                tunnel's host.
//   kTlsHello    a TLS ClientHello that names its server: asked as "GET / HTTP/1.1\r\nHost:
//                NAME\r\n\r\n", so encrypted sites are judged by their host name.
//   kNews        a line that begins "GROUP": asked as that line.
//   kIncomplete  the start of one of these whose deciding part has not been written yet.
//   kOther       anything else (the stream is not judged by its content).
// Pure; thread-safe.
#include <string>
#include <string_view>

namespace layer {

enum class StreamKind { kOther, kIncomplete, kWebRequest, kTlsHello, kNews };

struct FirstBytes {
  StreamKind kind = StreamKind::kOther;
  std::string text;  // the request text to ask about (kWebRequest, kTlsHello, kNews)
};

// Past this many bytes an incomplete start is given up as kOther.
inline constexpr std::size_t kMaxFirstBytes = 16 * 1024;

FirstBytes ReadFirstBytes(std::string_view bytes);

// The server name of the TLS ClientHello at the start of `bytes` (its records joined); empty when it
// names none. `complete` is false while the ClientHello has not been written in full.
std::string TlsServerName(std::string_view bytes, bool& complete);

}  // namespace layer
