#pragma once
// Requests to the service's account and challenge endpoints, in the way the install library opens
// them: a fresh Internet session, the URL opened without caching, and a proxy that asks for
// credentials (407) handed to the process's credentials prompt, which may retry or decline.
//
// Runs on the calling thread and blocks it; a prompt shows its dialog there.
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace install {

// Opens `url` in `session`. Nothing when the exchange failed or the person declined the proxy
// prompt; otherwise the open response, whatever its status.
std::optional<platform::HttpResponse> OpenEndpoint(platform::HttpSession& session, const std::string& url);

// Opens `url` and reads its answer line by line (without line ends). Nothing when opening failed
// or the answer could not be read to its end.
std::optional<std::vector<std::string>> FetchEndpointLines(const std::string& url);

// Whether any line contains "RESPONSE=1" (a substring test, as the service's answers allow).
bool HasSuccessLine(const std::vector<std::string>& lines);

// A session as the install library opens it.
platform::HttpSession EndpointSession();

}  // namespace install
