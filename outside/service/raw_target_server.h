#pragma once
// An HTTP server (cpp-httplib) that hands its handlers the request target exactly as it came.
//
// The client inserts web addresses into its queries without escaping, so a target such as
// "/v700.php?GN=g&URL=http://host/search?q=x" holds a second "?", which the library refuses with
// status 400 before any handler runs. This server escapes the request line on its way in (after the
// first "?", every "%", "?" and "#" becomes "%25", "%3F" and "%23") and RawQuery undoes exactly that,
// so handlers see the client's bytes unchanged. Each connection serves one request and is then
// closed (the client opens a fresh connection for every query).
//
// Handlers run on the library's worker threads.
#include <httplib.h>

#include <string>

namespace outside {

class RawTargetServer : public httplib::Server {
 public:
  // The query string of the request (the text after the first "?"), as the client sent it.
  static std::string RawQuery(const httplib::Request& request);
  // The request target as the client sent it.
  static std::string RawTarget(const httplib::Request& request);

 private:
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace outside
