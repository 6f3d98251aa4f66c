/*
 * Builds the service query string from a request, sends it over HTTP with the process's auth
 * fragment, and parses the KEY=value answer lines into a ServiceAnswer. Exchange repeats a request
 * only when a proxy-credentials prompt asks for a retry; a failed exchange or an exception ends as
 * response 104.
 */
#include "control/service/service_query.h"

#include <exception>

#include "control/service/process_state.h"
#include "framework/core/resource_module.h"
#include "platform/http_client.h"
#include "platform/lenient_number.h"

namespace control {
namespace {

enum class AnswerField { kResponse, kGroupData, kUserData, kCategoryBits, kCacheHint };

struct AnswerKey {
  std::string_view key;
  AnswerField field;
};

// Tested in this order; the first key found in a line decides.
constexpr AnswerKey kAnswerKeys[] = {
    {"RESPONSE=", AnswerField::kResponse},
    {"GROUPDATA=", AnswerField::kGroupData},
    {"USERDATA=", AnswerField::kUserData},
    {"MASK=", AnswerField::kCategoryBits},
    {"CACHE=", AnswerField::kCacheHint},
};

void Store(ServiceAnswer& answer, AnswerField field, std::string_view value) {
  switch (field) {
    case AnswerField::kResponse: answer.response = platform::AtoiLike(value); break;
    case AnswerField::kGroupData: answer.group_data = value; break;
    case AnswerField::kUserData: answer.user_data = value; break;
    case AnswerField::kCategoryBits: answer.category_bits = platform::AtoiLike(value); break;
    case AnswerField::kCacheHint: answer.cache_hint = platform::AtoiLike(value); break;
  }
}

// The exchange itself; fills `answer` line by line and returns false on a failure.
bool Exchange(const std::string& url, const ServiceEndpoint& endpoint, ServiceAnswer& answer) {
  platform::HttpSession session(std::string(kServiceAgent),
                                {.connect = endpoint.connect_timeout,
                                 .send = endpoint.send_timeout});
  for (;;) {
    platform::HttpResponse response = session.OpenUrl(url);
    // A failure without an HTTP status returns at once; a failed response that has a status still
    // has its body read below, and the call then reports failure.
    if (response.failed() && response.status() == 0) return false;
    if (response.status() == 407) {
      const platform::ProxyPromptAnswer prompt = session.PromptProxyCredentials(response);
      // Any prompt answer other than retry or cancel falls through, and the 407 body is parsed
      // like any other.
      if (prompt == platform::ProxyPromptAnswer::kRetry) continue;
      if (prompt == platform::ProxyPromptAnswer::kCancelled) return false;
    }
    std::string line;
    while (response.ReadLine(line)) ParseAnswerLine(line, answer);
    return !response.failed();
  }
}

}  // namespace

ServiceEndpoint ServiceEndpoint::FromAppResources() {
  ServiceEndpoint endpoint;
  if (auto module = framework::AppResourceModule()) {
    if (auto text = module->LoadString(kServiceEndpointString)) endpoint.url = *text;
  }
  return endpoint;
}

std::string BuildQueryString(const ServiceQueryRequest& request, const AuthFragment& fragment) {
  std::string query;
  // Without a group the query starts with "&UN="; each present value is appended as given.
  if (request.group) query += "GN=" + *request.group;
  if (request.user) query += "&UN=" + *request.user;
  // An absent GUID sends an empty GUID= value whenever a checksum is sent.
  const std::string guid = request.guid.value_or("");
  if (request.group_checksum) {
    query += "&GROUPCKSUM=" + *request.group_checksum + "&AUTH=1&GUID=" + guid;
  } else if (request.user_checksum) {
    query += "&USERCKSUM=" + *request.user_checksum + "&AUTH=1&GUID=" + guid;
  }
  if (request.url) {
    fragment.AppendPieceTo(query);
    query += "&URL=" + *request.url;
  }
  if (request.rule_value) {
    // A site rule 7 with value "x" adds "&SR7=x"; a custom rule adds "&CR7=x".
    query += std::string("&") + (request.site_rule ? "S" : "C") + "R" +
             std::to_string(request.rule_id) + "=" + *request.rule_value;
  }
  return query;
}

void ParseAnswerLine(std::string_view line, ServiceAnswer& answer) {
  // The table order decides, not the position in the line: "MASK=RESPONSE=3" sets response to 3.
  for (const auto& [key, field] : kAnswerKeys) {
    const std::size_t found = line.find(key);
    if (found == std::string_view::npos) continue;
    Store(answer, field, line.substr(found + key.size()));
    return;
  }
}

ServiceAnswer ServiceQuery(const ServiceQueryRequest& request, const ServiceEndpoint& endpoint) {
  ServiceAnswer answer;
  try {
    // Built inside the try so that an exception from building the address or from the exchange
    // also yields 104.
    const std::string url =
        endpoint.url + "?" + BuildQueryString(request, ProcessPolicy().auth_fragment);
    if (!Exchange(url, endpoint, answer)) answer.response = kResponseUnreachable;
  } catch (const std::exception&) {
    answer.response = kResponseUnreachable;
  }
  return answer;
}

}  // namespace control
