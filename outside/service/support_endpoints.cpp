/*
 * Answers the auxiliary endpoints from raw queries. Each one parses its query with QueryString and
 * checks the fields it needs. It then asks ServiceState about the group, records the request where
 * the endpoint calls for it, and returns a body with its content type. Only the site review lets a
 * piece, its URL, run to the end.
 */
#include "outside/service/support_endpoints.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "control/service/data_file_scrambler.h"
#include "outside/service/challenge_code.h"
#include "outside/service/query_string.h"

namespace outside {
namespace {

// A category set in decimal, signed (-1) or unsigned (4294967295).
std::optional<std::int32_t> ParseMask(std::string_view text) {
  // The value is read into 64 bits so that both the signed and the unsigned spelling fit before
  // the range check. Empty text, a "+", spaces or trailing characters fail from_chars or the end
  // test.
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() ||
      value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  // Going through uint32 wraps the upper half onto negatives: "4294967295" and "-1" both give -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  // The four-iterator form also requires equal lengths, so a GPW with an extra character never
  // matches.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](unsigned char x, unsigned char y) { return std::toupper(x) == std::toupper(y); });
}

constexpr const char* kSiteReviewPage =
    "<html><head><title>Site Review</title></head><body>"
    "<h1 id=\"review\">Site Review</h1>"
    "<p>To have a blocked site reviewed, open the details of the blocked-site window, tick "
    "\"Request Site Review\" and press OK. Your user name is recorded with the request.</p>"
    "</body></html>\n";

}  // namespace

EndpointAnswer AnswerCategoryNames(const ServiceState& state, std::string_view raw_query) {
  QueryString query(raw_query);
  EndpointAnswer answer;
  if (auto mask = ParseMask(query.Find("MASK").value_or(""))) {
    for (const auto& name : state.catalog().CategoryNames(*mask)) answer.body += name + "\n";
  }
  return answer;
}

EndpointAnswer AnswerSiteReview(const ServiceState& state, RequestRecorder& recorder,
                                std::string_view raw_query) {
  QueryString query(raw_query, [](std::string_view key) { return key == "URL"; });
  auto group = query.Find("GN");
  if (!group) return {kSiteReviewPage, "text/html"};
  int response = state.ActiveGroup(*group) ? 1 : 99;
  recorder.Record({{"kind", "review"},
                   {"group", *group},
                   {"user", query.Find("UN").value_or("")},
                   {"fragment", query.Rest({"GN", "UN", "URL"})},
                   {"url", query.Find("URL").value_or("")},
                   {"response", response}});
  return {"RESPONSE=" + std::to_string(response) + "\n"};
}

EndpointAnswer AnswerAccountRequest(ServiceState& state, RequestRecorder& recorder,
                                    std::string_view raw_query) {
  QueryString query(raw_query);
  auto group_name = query.Find("GN");
  auto gpw = query.Find("GPW");
  auto code = query.Find("CODE");
  // Comparing the optional with "0" and "1" also covers a missing CODE, since an empty optional
  // equals neither.
  if (!group_name || !gpw || (code != "0" && code != "1")) return {"RESPONSE=0\n"};

  nlohmann::json record{{"kind", "account"}, {"group", *group_name}, {"code", *code == "1" ? 1 : 0}};
  // Every refusal after validation passes through here, so it is recorded with its outcome before
  // the 99 answer.
  auto refuse = [&](const char* outcome, const char* message) {
    record["outcome"] = outcome;
    recorder.Record(record);
    return EndpointAnswer{std::string("RESPONSE=99\nMESSAGE=") + message + "\n"};
  };
  const Group* group = state.ActiveGroup(*group_name);
  if (!group) return refuse("unknown group", "unknown or cancelled account");
  // The stored password is scrambled into the text form the client sends, then compared ignoring
  // case.
  if (!SameIgnoringCase(*gpw, control::DataFileScrambler::ScrambleToText(group->gpw))) {
    return refuse("wrong password", "wrong administrator password");
  }
  std::string answer = "RESPONSE=1\n";
  if (*code == "0") {
    record["outcome"] = "kept";
  } else {
    auto confirmation = state.Cancel(group->name);
    // Another request cancelled the group in the meantime.
    if (!confirmation) return refuse("unknown group", "unknown or cancelled account");
    record["outcome"] = "cancelled";
    record["confirmation"] = *confirmation;
    answer += "CONFIRM=" + *confirmation + "\n";
  }
  recorder.Record(std::move(record));
  return {answer};
}

EndpointAnswer AnswerChallenge(const ServiceState& state, RequestRecorder& recorder,
                               std::string_view raw_query) {
  QueryString query(raw_query);
  auto group_name = query.Find("GN");
  auto challenge = query.Find("CHALLENGE");
  auto code = query.Find("ANSWER");
  if (!group_name || !challenge || !code || !IsValidChallenge(*challenge)) return {"RESPONSE=0\n"};

  const Group* group = state.ActiveGroup(*group_name);
  int response = 99;
  // A group without a secret answers 99, the same as an unknown one.
  if (group && !group->secret.empty()) {
    std::string expected = ChallengeCode(group->secret, *challenge);
    // The length test comes first because CRYPTO_memcmp compares a fixed count; that comparison
    // takes the same time wherever the bytes differ.
    bool match =
        code->size() == expected.size() && CRYPTO_memcmp(code->data(), expected.data(), expected.size()) == 0;
    response = match ? 1 : 0;
  }
  // Every well-formed check is recorded, whether it answers 1, 0 or 99; malformed requests got
  // RESPONSE=0 above and are not recorded.
  recorder.Record(
      {{"kind", "challenge"}, {"group", *group_name}, {"challenge", *challenge}, {"response", response}});
  return {"RESPONSE=" + std::to_string(response) + "\n"};
}

}  // namespace outside
