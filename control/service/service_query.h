#pragma once
// ServiceQuery: the one operation through which the control program asks the filtering service.
// A request becomes a query string appended to the service endpoint; the answer is read as text
// lines of the form KEY=value.
//
//   ServiceQueryRequest request;
//   request.group = "acme"; request.user = "kim"; request.url = address_with_plus_for_ampersand;
//   ServiceAnswer answer = ServiceQuery(request);   // answer.response == 104: unreachable
//
// Values go into the query exactly as given, without escaping: callers replace "&" in a web
// address by "+" themselves.
//
// Threads: ServiceQuery runs entirely on the calling thread, blocks for the whole exchange and
// holds no lock during network input or output; any number of threads may query at once. The
// only state shared between calls is the process's `AuthFragment`, read under its lock for the
// time of one append. It never throws and shows nothing itself, except the process's
// proxy-credentials prompt (platform/http_client.h) when a proxy answers 407.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "control/service/auth_fragment.h"

namespace control {

// Response codes the client acts on.
inline constexpr std::int32_t kResponseAccepted = 1;
inline constexpr std::int32_t kResponseAccountError = 99;
inline constexpr std::int32_t kResponseWrongPassword = 101;
inline constexpr std::int32_t kResponseUnreachable = 104;  // set by the client itself

// Cache hints (CACHE=) for the verdict worker.
inline constexpr std::int32_t kCacheExactAddress = 1;
inline constexpr std::int32_t kCacheDoNotStore = 2;

// Waits for the connection and for sending the request until the answer begins. The receive wait
// stays at the HTTP client's default.
inline constexpr std::chrono::milliseconds kServiceConnectTimeout{10000};
inline constexpr std::chrono::milliseconds kServiceSendTimeout{10000};

// Resource string of the endpoint URL (path "/v700.php").
inline constexpr std::uint32_t kServiceEndpointString = 55;

// Agent name sent with every service request.
inline constexpr std::string_view kServiceAgent = "Quorin7";

struct ServiceEndpoint {
  std::string url;  // a query is url + "?" + query string
  std::chrono::milliseconds connect_timeout = kServiceConnectTimeout;
  std::chrono::milliseconds send_timeout = kServiceSendTimeout;

  // The production endpoint: string 55 of the application's resource module (empty when the
  // module or the string is missing, which makes every query fail with 104). Thread-safe.
  static ServiceEndpoint FromAppResources();
};

// Every text is optional; a text that is present but empty still produces its piece.
struct ServiceQueryRequest {
  std::optional<std::string> group;
  std::optional<std::string> user;
  std::optional<std::string> group_checksum;
  std::optional<std::string> user_checksum;  // used only when there is no group checksum
  std::optional<std::string> guid;           // sent only together with a checksum
  std::optional<std::string> url;
  std::optional<std::string> rule_value;
  std::int32_t rule_id = 0;
  bool site_rule = false;  // rule kind: custom rule (false) or site rule (true)
};

// Fields hold the values of absent keys until a line sets them.
struct ServiceAnswer {
  std::int32_t response = 0;      // RESPONSE=
  std::string group_data;         // GROUPDATA=
  std::string user_data;          // USERDATA=
  std::int32_t category_bits = 0;  // MASK=
  std::int32_t cache_hint = 0;     // CACHE=
};

// The query string (without "?"), pieces in the fixed order: GN=, &UN=, the checksum with
// &AUTH=1&GUID=, the fragment and &URL=, the rule value. The fragment goes only into queries that
// carry a URL.
std::string BuildQueryString(const ServiceQueryRequest& request, const AuthFragment& fragment);

// Applies one answer line (without its "\n"; a "\r" stays) to `answer`: the first of RESPONSE=,
// GROUPDATA=, USERDATA=, MASK=, CACHE= found anywhere in the line decides, and its value is the
// rest of the line after the key's first occurrence. Other lines change nothing.
void ParseAnswerLine(std::string_view line, ServiceAnswer& answer);

// One exchange with the service, with the process's `AuthFragment`. A failure to connect, send or
// read, or a declined proxy prompt, gives response 104; fields parsed from earlier lines keep
// their values (except after a declined prompt, when nothing was read). An HTTP error status is
// not a failure: its body is parsed like any other. A proxy that keeps answering 407 is asked
// about for as long as the prompt asks for a retry.
ServiceAnswer ServiceQuery(const ServiceQueryRequest& request,
                           const ServiceEndpoint& endpoint = ServiceEndpoint::FromAppResources());

}  // namespace control
