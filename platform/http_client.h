#pragma once
// HTTP client in the role of the system's Internet session API: open a session, open a URL, read
// the answer line by line, close. Built on libcurl.
//
//   platform::HttpSession session("Quorin7", {.connect = 10s, .send = 10s});
//   for (;;) {
//     platform::HttpResponse response = session.OpenUrl(url);
//     if (response.failed()) { /* response.error(), HttpErrorText(...) */ break; }
//     if (response.status() == 407) {
//       auto answer = session.PromptProxyCredentials(response);
//       if (answer == platform::ProxyPromptAnswer::kRetry) continue;  // again, with credentials
//       if (answer == platform::ProxyPromptAnswer::kCancelled) break;  // the caller's failure
//     }
//     std::string line;
//     while (response.ReadLine(line)) { ... }
//     if (response.failed()) { /* lines read so far stay valid */ }
//     break;
//   }
//
// Every OpenUrl runs on a fresh curl handle: no connection, cookie or cache is shared between
// requests. The proxy is the environment's ("preconfigured"): http_proxy, https_proxy, all_proxy
// and no_proxy as curl reads them. Connections follow the machine's host redirections
// (platform/host_redirects.h), read again for every request. Only http and https URLs are
// fetched. Redirects are followed, as the system's Internet API does by default: at most
// kMaxRedirects hops, each to an http or https URL; the answer at the end of the chain is the
// result. An answer (headers and body together) larger than kMaxAnswerBytes is cut off as a
// failure (kInvalidServerResponse), so that a server that never stops sending cannot exhaust
// memory or hold a request forever.
//
// Threads: a session and its responses belong to one thread at a time; any number of threads may
// each run their own sessions at once. All network input and output happens inside OpenUrl and
// ReadLine on the calling thread; no thread is started.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A failure of the exchange, numbered like the system's Internet error codes so that the texts
// shown to the user are the familiar ones. An HTTP error status (404, 500) is not a failure.
enum class HttpError : std::uint32_t {
  kNone = 0,
  kTimeout = 12002,
  kInternalError = 12004,
  kInvalidUrl = 12005,
  kUnrecognizedScheme = 12006,
  kNameNotResolved = 12007,
  kCannotConnect = 12029,
  kConnectionAborted = 12030,
  kConnectionReset = 12031,
  kInvalidServerResponse = 12152,
  kRedirectFailed = 12156,
  kSecureFailure = 12157,
};

inline constexpr long kMaxRedirects = 5;
// Far above anything the filtering service sends (its answers and data files are a few KB) and
// any page the HTML view shows.
inline constexpr std::size_t kMaxAnswerBytes = 4u << 20;

// The human-readable text of an error, e.g. "The operation timed out"; empty for kNone.
std::string_view HttpErrorText(HttpError error);

// Waits of one request, each positive. connect covers name resolution and the connection (to the
// proxy when one is used); send covers sending the request and waiting for the answer to begin;
// receive is the longest pause between pieces of the answer once it has begun. The defaults are
// the system's.
struct HttpTimeouts {
  std::chrono::milliseconds connect{60000};
  std::chrono::milliseconds send{30000};
  std::chrono::milliseconds receive{30000};
};

struct ProxyCredentials {
  std::string user;
  std::string password;
};

// What a proxy that demands credentials (status 407) said, for the prompt to show.
struct ProxyChallenge {
  std::string url;           // the URL that was requested
  std::string proxy;         // address of the proxy, "ip:port"
  std::string authenticate;  // the Proxy-Authenticate header value ("Basic realm=...")
};

enum class ProxyPromptAnswer {
  kRetry,      // send the request again with the credentials given
  kCancelled,  // the person declined: the caller treats the request as failed
  kGoOn,       // keep the 407 answer as the result and read its body
};

struct ProxyPromptResult {
  ProxyPromptAnswer answer = ProxyPromptAnswer::kCancelled;
  ProxyCredentials credentials;  // used with kRetry
};

// The process's proxy-credentials prompt: the user interface installs its dialog, tests a
// scripted answer. It is called on the thread that asks (PromptProxyCredentials) and may block.
using ProxyCredentialsPrompt = std::function<ProxyPromptResult(const ProxyChallenge&)>;

// Installs `prompt` (an empty function removes it) and returns the one it replaces. Thread-safe.
ProxyCredentialsPrompt SetProxyCredentialsPrompt(ProxyCredentialsPrompt prompt);

// How ReadLine ends a line. A line always ends at "\n", which is not part of it; a "\r" before it
// stays unless kStripCarriageReturn is asked for.
enum class LineEnd { kKeepCarriageReturn, kStripCarriageReturn };

// One request and its answer (the request handle). Move-only; closing (or destroying) it ends the
// transfer at once, whether or not the body was read.
class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  // The HTTP status of the answer; 0 when the request failed before an answer came.
  int status() const;
  // True once the exchange has failed, before the answer (then status() is 0) or while reading
  // the body (then the lines read before the failure stay valid).
  bool failed() const { return error() != HttpError::kNone; }
  HttpError error() const;
  // curl's own description of the failure, for logs; empty when nothing failed.
  const std::string& error_detail() const;
  // The Proxy-Authenticate header of a 407 answer, else empty.
  const std::string& proxy_authenticate() const;
  // The address the request was sent to ("ip:port": the proxy's when one is used).
  const std::string& peer() const;
  const std::string& url() const;

  // Reads the next line of the body into `line`, waiting for it to arrive; the last line need not
  // end with "\n". False at the end of the body or on a failure (see failed()): a failure ends the
  // body after the last complete line, and an incomplete line before it is dropped.
  bool ReadLine(std::string& line, LineEnd end = LineEnd::kKeepCarriageReturn);

  // Ends the transfer; afterwards ReadLine returns false. Also done by the destructor.
  void Close();

 private:
  friend class HttpSession;
  struct Transfer;
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_;
};

// The Internet session: agent name, time-outs and proxy credentials given by the prompt. Holds no
// connection. One thread at a time.
class HttpSession {
 public:
  explicit HttpSession(std::string agent, HttpTimeouts timeouts = {});

  // Sends a GET for `url` and waits until the answer's status and headers have arrived (or the
  // exchange failed). Bytes that cannot stand in a URL (blanks, control and non-ASCII bytes) are
  // sent percent-encoded; everything else is sent as given.
  HttpResponse OpenUrl(const std::string& url);

  // Hands a 407 answer to the installed prompt. kRetry stores the credentials in the session for
  // the next OpenUrl. No prompt installed counts as kCancelled; an answer whose status is not 407
  // gives kGoOn without asking.
  ProxyPromptAnswer PromptProxyCredentials(const HttpResponse& response);

 private:
  std::string agent_;
  HttpTimeouts timeouts_;
  std::optional<ProxyCredentials> proxy_credentials_;
};

}  // namespace platform
