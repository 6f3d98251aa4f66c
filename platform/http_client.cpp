/*
 * Performs HTTP GET requests with libcurl, each as a transfer driven through its own multi handle
 * on the caller's thread. OpenUrl configures the easy handle, adding redirections from the hosts
 * file, and steps the transfer until the first final answer's headers are in or it fails. It then
 * hands back an HttpResponse that owns the Transfer. ReadLine steps the transfer further whenever
 * it needs more body, and CheckDeadline enforces the send and receive waits between steps. The
 * header, body and connect callbacks write only into the Transfer. The proxy credentials prompt is
 * process-wide state shared under one mutex.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/host_redirects.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct ErrorText {
  HttpError error;
  std::string_view text;
};

// HttpErrorText searches this table. kNone is not listed, so it gets an empty text.
constexpr ErrorText kErrorTexts[] = {
    {HttpError::kTimeout, "The operation timed out"},
    {HttpError::kInternalError, "An internal error occurred"},
    {HttpError::kInvalidUrl, "The URL is invalid"},
    {HttpError::kUnrecognizedScheme, "The URL does not use a recognized protocol"},
    {HttpError::kNameNotResolved, "The server name or address could not be resolved"},
    {HttpError::kCannotConnect, "A connection with the server could not be established"},
    {HttpError::kConnectionAborted, "The connection with the server was terminated abnormally"},
    {HttpError::kConnectionReset, "The connection with the server was reset"},
    {HttpError::kInvalidServerResponse, "The server returned an invalid or unrecognized response"},
    {HttpError::kRedirectFailed, "The redirection failed"},
    {HttpError::kSecureFailure, "An error occurred in the secure channel support"},
};

struct CurlErrorMapping {
  CURLcode code;
  HttpError error;
};

// curl results that have a more precise meaning than "internal error".
constexpr CurlErrorMapping kCurlErrors[] = {
    {CURLE_OPERATION_TIMEDOUT, HttpError::kTimeout},
    {CURLE_URL_MALFORMAT, HttpError::kInvalidUrl},
    {CURLE_UNSUPPORTED_PROTOCOL, HttpError::kUnrecognizedScheme},
    {CURLE_COULDNT_RESOLVE_HOST, HttpError::kNameNotResolved},
    {CURLE_COULDNT_RESOLVE_PROXY, HttpError::kNameNotResolved},
    {CURLE_COULDNT_CONNECT, HttpError::kCannotConnect},
    {CURLE_RECV_ERROR, HttpError::kConnectionReset},
    {CURLE_SEND_ERROR, HttpError::kConnectionReset},
    {CURLE_PARTIAL_FILE, HttpError::kConnectionAborted},
    {CURLE_GOT_NOTHING, HttpError::kInvalidServerResponse},
    {CURLE_WEIRD_SERVER_REPLY, HttpError::kInvalidServerResponse},
    {CURLE_TOO_MANY_REDIRECTS, HttpError::kRedirectFailed},
    {CURLE_SSL_CONNECT_ERROR, HttpError::kSecureFailure},
    {CURLE_PEER_FAILED_VERIFICATION, HttpError::kSecureFailure},
};

// A linear search; any curl code not listed, including a refused write, becomes kInternalError.
HttpError FromCurl(CURLcode code) {
  for (const auto& mapping : kCurlErrors)
    if (mapping.code == code) return mapping.error;
  return HttpError::kInternalError;
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // If this throws, std::call_once leaves the flag unset, so the next OpenUrl tries the
    // initialisation again; the exception reaches OpenUrl's caller.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw std::runtime_error("curl_global_init failed");
  });
}

// curl refuses URLs holding blanks or control bytes; the request line must not carry raw
// non-ASCII bytes either. Everything else (including "&", "?", "%") is the caller's text as is.
std::string EscapeUnsafeBytes(const std::string& url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    // Blanks, control bytes, DEL and every byte from 0x80 up are escaped: a space becomes "%20", a
    // UTF-8 lead byte 0xC3 becomes "%C3".
    if (c <= 0x20 || c >= 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           // The cast to unsigned char keeps std::tolower defined for bytes above 0x7f.
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

std::string TrimLineEnd(std::string_view text) {
  // "Basic realm=x \r\n" becomes "Basic realm=x".
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
    text.remove_suffix(1);
  return std::string(text);
}

// Guards installed_prompt. Readers copy the prompt under the lock and call the copy after
// releasing it, so a prompt may run while another thread replaces it.
std::mutex prompt_mutex;
ProxyCredentialsPrompt installed_prompt;

}  // namespace

std::string_view HttpErrorText(HttpError error) {
  for (const auto& entry : kErrorTexts)
    if (entry.error == error) return entry.text;
  return {};
}

ProxyCredentialsPrompt SetProxyCredentialsPrompt(ProxyCredentialsPrompt prompt) {
  std::lock_guard lock(prompt_mutex);
  // Returns the prompt that was installed before, so a caller can put it back later.
  return std::exchange(installed_prompt, std::move(prompt));
}

// One curl transfer driven through its own multi handle on the caller's thread, so that the body
// can be handed out line by line while it arrives and the transfer can be dropped at any moment.
struct HttpResponse::Transfer {
  // Only the URL and waits are stored here; OpenUrl creates and configures the curl handles
  // afterwards.
  Transfer(const std::string& request_url, const HttpTimeouts& waits)
      : url(request_url), timeouts(waits) {}
  ~Transfer() { Finish(); }

  // Lets curl do whatever the sockets allow without waiting.
  void Perform() {
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      // Complete releases the multi handle, so reading further messages after it would use a freed
      // handle; hence the return.
      if (message->msg == CURLMSG_DONE) return Complete(message->data.result);
    }
  }

  // Waits (at most until the next deadline) for the sockets, then performs.
  void Step() {
    auto wait = CheckDeadline();
    // CheckDeadline may have failed the transfer and released the handles, so polling must not
    // follow.
    if (done) return;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    Perform();
  }

  void Complete(CURLcode result) {
    // A refused callback makes curl end with an error of its own; checking oversized first reports
    // the real cause.
    if (oversized)
      return Fail(HttpError::kInvalidServerResponse,
                  "the answer is larger than " + std::to_string(kMaxAnswerBytes) + " bytes");
    if (result != CURLE_OK)
      return Fail(FromCurl(result), error_buffer[0] ? error_buffer : curl_easy_strerror(result));
    // Records status and peer if no callback has done so yet.
    NoteHeadersDone();
    Finish();
  }

  void Fail(HttpError failure, std::string detail) {
    error = failure;
    error_detail = std::move(detail);
    Finish();
  }

  // The send wait runs from the moment the connection stands until the answer begins; the receive
  // wait from each piece of the answer to the next. Returns how long to poll at most.
  std::chrono::milliseconds CheckDeadline() {
    // Before a connection stands, curl's own connect time-out governs, and polling simply wakes
    // every second.
    if (!connected_at) return std::chrono::milliseconds(1000);  // curl's connect time-out runs
    // With a send wait of 30 s and a connection at t=0, the deadline is t=30 s. Once data arrives
    // at t=12 s with a receive wait of 10 s, it moves to t=22 s.
    auto deadline = answer_begun ? last_data + timeouts.receive : *connected_at + timeouts.send;
    auto now = Clock::now();
    if (now >= deadline) {
      Fail(HttpError::kTimeout, answer_begun
                                    ? "no data from the server within the receive time-out"
                                    : "no answer from the server within the send time-out");
      return {};
    }
    // 250.4 ms left becomes a 251 ms poll and 5 s left becomes 1000 ms. The floor of 1 ms keeps
    // the loop from spinning with a zero wait.
    return std::clamp(std::chrono::ceil<std::chrono::milliseconds>(deadline - now),
                      std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
  }

  // Called by curl once the connection (to the server or the proxy) stands, before the request.
  // Each hop of a redirect starts its send wait afresh.
  static int OnConnected(void* self_pointer, char*, char*, int, int) {
    auto* self = static_cast<Transfer*>(self_pointer);
    self->connected_at = Clock::now();
    // After a redirect the new hop has to answer within the send wait again, not the receive wait.
    self->answer_begun = false;
    return CURL_PREREQFUNC_OK;
  }

  void NoteHeadersDone() {
    // Only the first final answer is recorded; later calls, including the one from Complete,
    // change nothing.
    if (headers_done) return;
    headers_done = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
    char* ip = nullptr;
    long port = 0;
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port);
    if (ip && *ip) peer = std::string(ip) + ":" + std::to_string(port);
  }

  // Counts what arrived against kMaxAnswerBytes; false once the answer is too large.
  bool Receive(size_t bytes) {
    answer_begun = true;
    last_data = Clock::now();
    received += bytes;
    // Header and body bytes of every answer, redirects included, add up to one total. Returning
    // zero from a callback then makes curl abort the transfer.
    oversized = received > kMaxAnswerBytes;
    return !oversized;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self_pointer) {
    auto* self = static_cast<Transfer*>(self_pointer);
    std::string_view header(data, size * count);
    if (!self->Receive(header.size())) return 0;
    if (header.starts_with("HTTP/")) {
      // A status line starts a new answer, so the state kept from the previous answer's headers is
      // cleared.
      self->proxy_authenticate.clear();
      self->redirect = false;
    } else if (StartsWithNoCase(header, "Location:")) {
      self->redirect = true;
    } else if (StartsWithNoCase(header, "Proxy-Authenticate:")) {
      auto value = header.substr(header.find(':') + 1);
      // If the value is all blanks, find_first_not_of returns npos; std::min caps the removal at
      // the value's size.
      value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
      self->proxy_authenticate = TrimLineEnd(value);
    } else if (header == "\r\n" || header == "\n") {
      long code = 0;
      curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
      // A 3xx with a Location is followed by curl; its body is skipped, the next answer counts.
      const bool followed = code >= 300 && code < 400 && self->redirect;
      // The blank line ends a header block. A 1xx answer or a followed 3xx is skipped, so a 301
      // with Location is passed over, while a 407 is recorded with status 407.
      if (code >= 200 && !followed) self->NoteHeadersDone();
    }
    return header.size();
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self_pointer) {
    auto* self = static_cast<Transfer*>(self_pointer);
    if (!self->Receive(size * count)) return 0;
    // Reading the status here as well ensures it is set before the first body byte can reach
    // ReadLine.
    self->NoteHeadersDone();
    self->body.append(data, size * count);
    return size * count;
  }

  // Ends the transfer and releases curl's handles; what was received stays readable.
  void Finish() {
    done = true;
    // The easy handle leaves the multi handle before either is cleaned up. The connect-to list is
    // freed only after the easy handle that refers to it.
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (connect_to) curl_slist_free_all(connect_to);
    // The handles are set to null so that a second Finish, from Close, Fail or the destructor,
    // does nothing.
    easy = nullptr;
    multi = nullptr;
    connect_to = nullptr;
  }

  std::string url;
  HttpTimeouts timeouts;
  // Empty until the first connection stands; CheckDeadline uses that to tell the connect phase
  // apart.
  std::optional<Clock::time_point> connected_at;
  Clock::time_point last_data;
  bool answer_begun = false;
  bool redirect = false;  // the answer being received has a Location header
  bool headers_done = false;
  size_t received = 0;  // header and body bytes of every answer so far
  bool oversized = false;
  bool done = false;

  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* connect_to = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};

  int status = 0;
  HttpError error = HttpError::kNone;
  std::string error_detail;
  std::string proxy_authenticate;
  std::string peer;
  std::string body;
  // The offset in body where the next unread line starts; ReadLine moves it forward and drops
  // consumed text.
  size_t read_position = 0;
};

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

// These accessors read the owned Transfer, which keeps its results after Finish.
int HttpResponse::status() const { return transfer_->status; }
HttpError HttpResponse::error() const { return transfer_->error; }
const std::string& HttpResponse::error_detail() const { return transfer_->error_detail; }
const std::string& HttpResponse::proxy_authenticate() const {
  return transfer_->proxy_authenticate;
}
const std::string& HttpResponse::peer() const { return transfer_->peer; }
const std::string& HttpResponse::url() const { return transfer_->url; }

bool HttpResponse::ReadLine(std::string& line, LineEnd end) {
  Transfer& t = *transfer_;
  for (;;) {
    // A body "a\r\nb" read with kStripCarriageReturn gives "a", then "b" once the transfer is
    // done, then false.
    auto newline = t.body.find('\n', t.read_position);
    if (newline != std::string::npos) {
      line.assign(t.body, t.read_position, newline - t.read_position);
      t.read_position = newline + 1;
      if (end == LineEnd::kStripCarriageReturn && line.ends_with('\r')) line.pop_back();
      // The consumed prefix is erased only after more than 4096 bytes have been read and they make
      // up over half the buffer. A read position of 5000 in 8000 bytes triggers it, so erasing
      // stays rare.
      if (t.read_position > 4096 && t.read_position * 2 > t.body.size()) {
        t.body.erase(0, t.read_position);
        t.read_position = 0;
      }
      return true;
    }
    if (t.done) {
      // After an error a trailing partial line is withheld and reading ends with false.
      if (t.error != HttpError::kNone || t.read_position == t.body.size()) return false;
      line.assign(t.body, t.read_position);
      t.read_position = t.body.size();
      return true;
    }
    // Blocks for at most a second or until the next deadline, then looks for a line again.
    t.Step();
  }
}

void HttpResponse::Close() {
  transfer_->Finish();
  // With the body emptied and the transfer done, every later ReadLine returns false.
  transfer_->body.clear();
  transfer_->read_position = 0;
}

HttpSession::HttpSession(std::string agent, HttpTimeouts timeouts)
    : agent_(std::move(agent)), timeouts_(timeouts) {}

// A response comes back even on failure, so callers check error(). It returns once the final
// answer's headers are in or the transfer has ended; the body is read afterwards with ReadLine.
HttpResponse HttpSession::OpenUrl(const std::string& url) {
  InitCurlOnce();
  auto transfer = std::make_unique<HttpResponse::Transfer>(url, timeouts_);
  HttpResponse::Transfer& t = *transfer;
  t.multi = curl_multi_init();
  t.easy = curl_easy_init();
  if (!t.multi || !t.easy) {
    // Fail runs Finish, which releases whichever of the two handles was created.
    t.Fail(HttpError::kInternalError, "cannot create a curl handle");
    return HttpResponse(std::move(transfer));
  }
  // The hosts file is read again for each request, so edits apply to the next OpenUrl.
  for (const auto& entry : ReadHostRedirects(HostsFile()))
    t.connect_to = curl_slist_append(t.connect_to, entry.c_str());

  // curl copies string options, so this local may end with the function; url() keeps the caller's
  // unescaped text.
  const std::string wire_url = EscapeUnsafeBytes(url);
  curl_easy_setopt(t.easy, CURLOPT_URL, wire_url.c_str());
  curl_easy_setopt(t.easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(t.easy, CURLOPT_USERAGENT, agent_.c_str());
  // Other schemes, on the first request or on a redirect, end as kUnrecognizedScheme.
  curl_easy_setopt(t.easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(t.easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(t.easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Stops curl from using signals for its time-outs, which a multithreaded process needs.
  curl_easy_setopt(t.easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
  curl_easy_setopt(t.easy, CURLOPT_CONNECT_TO, t.connect_to);
  // A proxy's CONNECT reply stays out of OnHeader, so the status and Proxy-Authenticate seen there
  // come from the server's answers.
  curl_easy_setopt(t.easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, t.error_buffer);
  curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, &HttpResponse::Transfer::OnHeader);
  curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &HttpResponse::Transfer::OnBody);
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_PREREQFUNCTION, &HttpResponse::Transfer::OnConnected);
  curl_easy_setopt(t.easy, CURLOPT_PREREQDATA, &t);
  // Credentials are set only by PromptProxyCredentials after a kRetry, and serve every later
  // OpenUrl of this session.
  if (proxy_credentials_) {
    curl_easy_setopt(t.easy, CURLOPT_PROXYUSERNAME, proxy_credentials_->user.c_str());
    curl_easy_setopt(t.easy, CURLOPT_PROXYPASSWORD, proxy_credentials_->password.c_str());
  }
  curl_multi_add_handle(t.multi, t.easy);

  t.Perform();
  while (!t.headers_done && !t.done) t.Step();
  return HttpResponse(std::move(transfer));
}

ProxyPromptAnswer HttpSession::PromptProxyCredentials(const HttpResponse& response) {
  // Only a proxy's 407 needs credentials; any other status lets the caller go on.
  if (response.status() != 407) return ProxyPromptAnswer::kGoOn;
  ProxyCredentialsPrompt prompt;
  {
    std::lock_guard lock(prompt_mutex);
    prompt = installed_prompt;
  }
  // With no prompt installed the request counts as cancelled.
  if (!prompt) return ProxyPromptAnswer::kCancelled;
  ProxyPromptResult result =
      prompt({response.url(), response.peer(), response.proxy_authenticate()});
  // Credentials are kept only for kRetry; the caller then has to open the URL again to use them.
  if (result.answer == ProxyPromptAnswer::kRetry)
    proxy_credentials_ = std::move(result.credentials);
  return result.answer;
}

}  // namespace platform
