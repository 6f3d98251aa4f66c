/*
 * Opens a service URL in a fresh session, asking the proxy-credentials prompt again as long as a
 * proxy demands it, then reads the answer as lines and tests them for the success marker.
 * FetchEndpointLines builds on OpenEndpoint, and HasSuccessLine only inspects the lines it
 * returns.
 */
#include "install/endpoint_request.h"

#include <algorithm>

namespace install {

platform::HttpSession EndpointSession() { return platform::HttpSession("quorin7inst"); }

std::optional<platform::HttpResponse> OpenEndpoint(platform::HttpSession& session, const std::string& url) {
  for (;;) {
    platform::HttpResponse response = session.OpenUrl(url);
    if (response.failed()) return std::nullopt;
    // Any status other than 407 is returned as it is, so an error page still counts as an open
    // response for the caller to judge.
    if (response.status() != 407) return response;
    // kRetry reopens the URL with what the prompt supplied; kGoOn hands back the 407 response
    // itself.
    switch (session.PromptProxyCredentials(response)) {
      case platform::ProxyPromptAnswer::kRetry:
        continue;
      case platform::ProxyPromptAnswer::kCancelled:
        return std::nullopt;
      case platform::ProxyPromptAnswer::kGoOn:
        return response;
    }
  }
}

std::optional<std::vector<std::string>> FetchEndpointLines(const std::string& url) {
  platform::HttpSession session = EndpointSession();
  std::optional<platform::HttpResponse> response = OpenEndpoint(session, url);
  if (!response) return std::nullopt;
  std::vector<std::string> lines;
  std::string line;
  while (response->ReadLine(line, platform::LineEnd::kStripCarriageReturn)) lines.push_back(line);
  // A read that stopped on a failure, not at the end of the answer, discards the lines already
  // gathered.
  if (response->failed()) return std::nullopt;
  return lines;
}

bool HasSuccessLine(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](const std::string& line) { return line.find("RESPONSE=1") != std::string::npos; });
}

}  // namespace install
