/*
 * Maps the layer's reading of a stream's first bytes onto the guard's request kinds, and judges by
 * destination what the layer leaves unjudged. ReadRequest asks the layer first; only a kOther
 * reading goes on to the handshake-record check and then to WithDestinationAsHost, which reads the
 * bytes again with a Host header added.
 */
#include "guard/layer_judgement.h"

#include "layer/block_answer.h"
#include "layer/first_bytes.h"

namespace guard {
namespace {

constexpr unsigned char kHandshakeRecord = 0x16;

std::string GetHead(std::string_view host) { return "GET / HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n"; }

// The layer reads a head without a Host header as naming no site; with the destination as its
// host it reads as the request to that address.
JudgeableRequest WithDestinationAsHost(std::string_view bytes, std::string_view destination_host) {
  const std::size_t line_end = bytes.find('\n');
  // Without a line end there is no request line to add a Host to, so the destination's "GET /" is
  // asked about instead.
  if (line_end == std::string_view::npos) return {RequestKind::kOther, GetHead(destination_host), false};
  std::string with_host(bytes.substr(0, line_end + 1));
  // The Host field goes right after the request line, so "GET /a HTTP/1.1\r\n\r\n" with host
  // "[::1]" becomes "GET /a HTTP/1.1\r\nHost: [::1]\r\n\r\n".
  with_host += "Host: " + std::string(destination_host) + "\r\n";
  with_host += bytes.substr(line_end + 1);
  const layer::FirstBytes read = layer::ReadFirstBytes(with_host);
  if (read.kind != layer::StreamKind::kWebRequest) return {RequestKind::kOther, GetHead(destination_host), false};
  // The tunnel flag is taken from the bytes as sent, whose first eight characters are "CONNECT "
  // for a proxy tunnel.
  return {RequestKind::kWeb, read.text, bytes.substr(0, 8) == "CONNECT "};
}

}  // namespace

std::size_t MaxRequestBytes() { return layer::kMaxFirstBytes; }

JudgeableRequest ReadRequest(std::string_view bytes, std::string_view destination_host) {
  const layer::FirstBytes read = layer::ReadFirstBytes(bytes);
  switch (read.kind) {
    case layer::StreamKind::kIncomplete:
      return {RequestKind::kIncomplete, {}, false};
    case layer::StreamKind::kWebRequest:
      return {RequestKind::kWeb, read.text, bytes.substr(0, 8) == "CONNECT "};
    case layer::StreamKind::kTlsHello:
      return {RequestKind::kTls, read.text, false};
    case layer::StreamKind::kNews:
      return {RequestKind::kNews, read.text, false};
    case layer::StreamKind::kOther:
      break;
  }
  // A handshake record the layer did not read is TLS to the destination when TlsServerName finds
  // no name and reports the hello complete; before then, or otherwise, it is kOther.
  if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) == kHandshakeRecord) {
    bool complete = false;
    if (layer::TlsServerName(bytes, complete).empty() && complete)
      return {RequestKind::kTls, GetHead(destination_host), false};
    return {RequestKind::kOther, GetHead(destination_host), false};
  }
  return WithDestinationAsHost(bytes, destination_host);
}

std::string BlockAnswer(BlockReason reason) {
  // Any reason other than kBlocked gives the layer's kNotRunning answer.
  return layer::BlockAnswer(reason == BlockReason::kBlocked ? layer::BlockReason::kBlocked
                                                            : layer::BlockReason::kNotRunning);
}

}  // namespace guard
