#pragma once
// The service's endpoints besides "/v700.php". Query strings come unescaped, as the client builds
// them (outside/service/query_string.h). Plain-text answers end every line with "\n".
//
//   /v7/master/cats.asp?MASK=n[&fragment]
//       one category name per line for each bit of n, lowest bit first; empty for a malformed n.
//   /v7/master/sitereview.asp?GN=g&UN=u[&fragment]&URL=site
//       records a review request ("review": group, user, fragment, url) and answers RESPONSE=1, or
//       RESPONSE=99 for an unknown or cancelled group (recorded all the same). Without GN= it is
//       the site-review page of the preferences window: a short HTML page.
//   /v7/corvane/cancel.asp?GN=g&GPW=hex&CODE=c
//       GPW is the administrator password as the client stores it (scrambled, uppercase hex).
//       CODE=0 keeps the account: RESPONSE=1. CODE=1 cancels it: RESPONSE=1 and CONFIRM=number.
//       Unknown or cancelled group, or a wrong GPW: RESPONSE=99 with a MESSAGE= line. A request
//       without GN=, GPW= or a CODE of 0 or 1 (such as the client's reachability probe, which has
//       no query at all): RESPONSE=0, not recorded. Every other request is recorded ("account":
//       group, code, outcome, confirmation). The client counts any line containing "RESPONSE=1" as
//       success, so no failure answer may start with it.
//   /v7/corvane/challenge.asp?GN=g&CHALLENGE=c&ANSWER=code
//       checks a challenge code (outside/service/challenge_code.h); recorded as "challenge".
// Thread-safe.
#include <string>
#include <string_view>

#include "outside/service/request_recorder.h"
#include "outside/service/service_state.h"

namespace outside {

struct EndpointAnswer {
  std::string body;
  std::string content_type = "text/plain";
};

EndpointAnswer AnswerCategoryNames(const ServiceState& state, std::string_view raw_query);
EndpointAnswer AnswerSiteReview(const ServiceState& state, RequestRecorder& recorder,
                                std::string_view raw_query);
EndpointAnswer AnswerAccountRequest(ServiceState& state, RequestRecorder& recorder,
                                    std::string_view raw_query);
EndpointAnswer AnswerChallenge(const ServiceState& state, RequestRecorder& recorder,
                               std::string_view raw_query);

}  // namespace outside
