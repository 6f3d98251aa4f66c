#pragma once
// The text form's payload: the sender's process id in decimal, one blank, then the request text
// (for web traffic the request head with its "GET" line and "Host:" header). Pure; thread-safe.
#include <cstddef>
#include <string>

namespace protocol {

struct TextForm {
  std::string pid_text;  // as written before the first blank
  std::string text;      // the request text

  // "PID TEXT", the payload as sent.
  std::string Payload() const;
  // Reads a received payload up to its first NUL; without a blank it is all request text and the
  // process-id text is "". A null `bytes` reads as an empty payload.
  static TextForm Split(const char* bytes, std::size_t size);
};

}  // namespace protocol
