/*
 * Tests the service query: the fixed order of the query string's pieces, the exact request line on
 * the wire, how answer lines are parsed, and the unreachable result for refused, silent or broken
 * connections. It also covers the proxy authentication prompt loop and the endpoint taken from the
 * application's resources. A fake service or a raw HTTP server stands in for the network peer.
 */
#include "control/service/service_query.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "control/service/process_state.h"
#include "framework/core/resource_module.h"
#include "platform/http_client.h"
#include "tests/control/fake_service.h"
#include "tests/platform/raw_http_server.h"

namespace {

using namespace control;
using service_testing::FakeService;
using service_testing::Reply;
using service_testing::ServiceTest;
using std::chrono::milliseconds;

// Sets the process's fragment for one test and empties it afterwards.
class FragmentScope {
 public:
  // The fragment is process-wide policy, so it is emptied when the scope ends to keep it out of
  // later cases and tests.
  explicit FragmentScope(std::string text) { ProcessPolicy().auth_fragment.Set(std::move(text)); }
  ~FragmentScope() { ProcessPolicy().auth_fragment.Set(""); }
};

class ServiceQueryTest : public ServiceTest {};

TEST_F(ServiceQueryTest, ServiceReceivesThePiecesInTheirFixedOrder) {
  // Pieces without a value are left out. A checksum adds AUTH=1 and a GUID= piece even with no
  // GUID. With no group, GN= is skipped but UN= keeps its leading "&".
  const struct {
    const char* what;
    ServiceQueryRequest request;
    std::string fragment;
    std::string query;
  } cases[] = {
      {"group data file sync",
       {.group = "acme", .user = "kim", .group_checksum = "c0ffee", .guid = "{G}"},
       "",
       "GN=acme&UN=kim&GROUPCKSUM=c0ffee&AUTH=1&GUID={G}"},
      {"user data file sync",
       {.group = "acme", .user = "kim", .user_checksum = "0", .guid = "{G}"},
       "",
       "GN=acme&UN=kim&USERCKSUM=0&AUTH=1&GUID={G}"},
      {"both checksums: only the group one",
       {.group = "g", .group_checksum = "a", .user_checksum = "b", .guid = "x"},
       "",
       "GN=g&GROUPCKSUM=a&AUTH=1&GUID=x"},
      {"checksum without a GUID", {.group = "g", .user_checksum = "c"}, "",
       "GN=g&USERCKSUM=c&AUTH=1&GUID="},
      {"present but empty texts still give their pieces",
       {.group = "", .user = "", .group_checksum = "0", .guid = ""},
       "",
       "GN=&UN=&GROUPCKSUM=0&AUTH=1&GUID="},
      {"group alone", {.group = "g"}, "", "GN=g"},
      {"user without a group", {.user = "u"}, "", "&UN=u"},
      {"GUID without a checksum is not sent", {.group = "g", .guid = "x"}, "", "GN=g"},
      {"web request: the fragment stands before the address, which comes last",
       {.group = "g", .user = "u", .url = "http://a.test/p+x=1+y=2"},
       "K=abc",
       "GN=g&UN=u&K=abc&URL=http://a.test/p+x=1+y=2"},
      {"web request without a fragment", {.group = "g", .url = "http://a.test/"}, "",
       "GN=g&URL=http://a.test/"},
      {"custom rule: no fragment even when one is set",
       {.group = "g", .user = "u", .rule_value = "10.0.0.1:80", .rule_id = 7},
       "K=abc",
       "GN=g&UN=u&CR7=10.0.0.1:80"},
      {"site rule with a negative id",
       {.group = "g", .rule_value = "a/b", .rule_id = -3, .site_rule = true},
       "",
       "GN=g&SR-3=a/b"},
  };
  // Every request is answered with RESPONSE=1, so each case also checks that the sent query got
  // through.
  FakeService service([](const std::string&) { return Reply{200, "RESPONSE=1\n"}; });
  for (const auto& c : cases) {
    FragmentScope fragment(c.fragment);
    EXPECT_EQ(BuildQueryString(c.request, ProcessPolicy().auth_fragment), c.query) << c.what;
    const ServiceAnswer answer = ServiceQuery(c.request, service.endpoint());
    EXPECT_EQ(answer.response, 1) << c.what;
    // The service must have received exactly the built string as its query.
    ASSERT_FALSE(service.queries().empty());
    EXPECT_EQ(service.queries().back(), c.query) << c.what;
  }
}

// The request line as it goes over the wire: an address holding "?" and "+" (the caller's
// replacement for "&") arrives as written, after everything else.
TEST_F(ServiceQueryTest, WebAddressGoesOutUnescapedAsTheLastPiece) {
  // The server callback runs on another thread, so the mutex guards request_line between it and
  // the test.
  std::mutex mutex;
  std::string request_line;
  testing_support::RawHttpServer service([&](testing_support::RawConnection& connection) {
    const std::string head = connection.ReadRequestHead();
    {
      std::lock_guard lock(mutex);
      request_line = head.substr(0, head.find("\r\n"));
    }
    // A Content-Length of 11 matches the body: "RESPONSE=1" plus LF.
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\nRESPONSE=1\n");
  });
  FragmentScope fragment("PASS=f%20x");
  const ServiceAnswer answer =
      ServiceQuery({.group = "g", .user = "u", .url = "http://a.test/p?x=1+y=%41"},
                   {.url = "http://" + service.address() + "/v700.php"});
  EXPECT_EQ(answer.response, 1);
  std::lock_guard lock(mutex);
  // %20 in the fragment and %41 in the address go out as written, neither decoded nor escaped
  // again.
  EXPECT_EQ(request_line, "GET /v700.php?GN=g&UN=u&PASS=f%20x&URL=http://a.test/p?x=1+y=%41 HTTP/1.1");
}

// Each line is tested for the keys in a fixed order, and the first key found sets its field. A
// later line of the same key overwrites an earlier one. Fields never set keep their defaults.
TEST_F(ServiceQueryTest, AnswerLinesAreParsedByTheFirstKeyFound) {
  const struct {
    const char* what;
    int status;
    std::string body;
    ServiceAnswer expected;
  } cases[] = {
      {"group data without a response line", 200, "GROUPDATA=ABCDEF\n",
       {.response = 0, .group_data = "ABCDEF"}},
      {"a line with GROUPDATA= and MASK= sets only the group data", 200,
       "GROUPDATA=AB MASK=5\n", {.group_data = "AB MASK=5"}},
      {"GROUPDATA= is tested before USERDATA=", 200, "USERDATA=u GROUPDATA=g\n",
       {.group_data = "g"}},
      {"MASK=-1 is every category", 200, "RESPONSE=1\nMASK=-1\n",
       {.response = 1, .category_bits = -1}},
      {"the last of several lines wins", 200, "RESPONSE=1\nRESPONSE=99\n", {.response = 99}},
      {"the key anywhere in the line, numbers read like atoi", 200, "xxRESPONSE= 7abc\nCACHE=q\n",
       {.response = 7, .cache_hint = 0}},
      {"the CR before LF stays in a text value", 200, "RESPONSE=1\r\nUSERDATA=0A1B\r\n",
       {.response = 1, .user_data = "0A1B\r"}},
      {"keys are case-sensitive; other lines are ignored", 200, "response=1\nhello\nCACHE=2",
       {.cache_hint = 2}},
      {"an HTTP error status is parsed like any answer", 500, "RESPONSE=1\nMASK=12\n",
       {.response = 1, .category_bits = 12}},
      {"an error page without keys gives response 0", 404, "<html>Not Found</html>\n", {}},
  };
  for (const auto& c : cases) {
    // A new service for each case, since each answers with its own status and body.
    FakeService service([&](const std::string&) { return Reply{c.status, c.body}; });
    const ServiceAnswer answer = ServiceQuery({.group = "g"}, service.endpoint());
    EXPECT_EQ(answer.response, c.expected.response) << c.what;
    EXPECT_EQ(answer.group_data, c.expected.group_data) << c.what;
    EXPECT_EQ(answer.user_data, c.expected.user_data) << c.what;
    EXPECT_EQ(answer.category_bits, c.expected.category_bits) << c.what;
    EXPECT_EQ(answer.cache_hint, c.expected.cache_hint) << c.what;
  }
}

// A loopback port on which nothing listens.
int ClosedPort() {
  // Binding to port 0 makes the system pick a free loopback port. Closing the socket leaves
  // nothing listening there.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST_F(ServiceQueryTest, UnreachableServiceGives104) {
  const ServiceEndpoint endpoint{.url = "http://127.0.0.1:" + std::to_string(ClosedPort()) +
                                        "/v700.php"};
  const ServiceAnswer answer = ServiceQuery({.group = "g"}, endpoint);
  // An unreachable service gives kResponseUnreachable, and the other fields keep their empty
  // defaults.
  EXPECT_EQ(answer.response, kResponseUnreachable);
  EXPECT_EQ(answer.category_bits, 0);
  EXPECT_EQ(answer.group_data, "");
}

TEST_F(ServiceQueryTest, ServiceThatNeverAnswersGives104AfterTheWait) {
  // The server reads the request and then only waits for the client to close, never answering. The
  // shortened time-outs on the endpoint bound the wait.
  testing_support::RawHttpServer silent([](testing_support::RawConnection& connection) {
    connection.ReadRequestHead();
    connection.WaitForPeerClose();
  });
  const ServiceEndpoint endpoint{.url = "http://" + silent.address() + "/v700.php",
                                 .connect_timeout = milliseconds(300),
                                 .send_timeout = milliseconds(300)};
  EXPECT_EQ(ServiceQuery({.group = "g"}, endpoint).response, kResponseUnreachable);
}

TEST_F(ServiceQueryTest, FailureWhileReadingKeepsTheLinesAlreadyParsed) {
  testing_support::RawHttpServer broken([](testing_support::RawConnection& connection) {
    connection.ReadRequestHead();
    // The server promises 1000 bytes and closes after far fewer, cutting the body off inside the
    // CACHE= line. The complete lines before it are kept, and the result is still unreachable.
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nMASK=5\nGROUPDATA=AB\nCACHE=");
    connection.Close();
  });
  const ServiceAnswer answer =
      ServiceQuery({.group = "g"}, {.url = "http://" + broken.address() + "/v700.php"});
  EXPECT_EQ(answer.response, kResponseUnreachable);
  EXPECT_EQ(answer.category_bits, 5);
  EXPECT_EQ(answer.group_data, "AB");
  EXPECT_EQ(answer.cache_hint, 0);
}

TEST_F(ServiceQueryTest, ProxyAuthenticationAnswerIsHandedToThePrompt) {
  using platform::ProxyPromptAnswer;
  const struct {
    const char* what;
    int answers_407;                     // how many requests the service refuses with 407
    std::deque<ProxyPromptAnswer> script;  // the prompt's answers, in turn
    std::int32_t response;
    int requests;
  } cases[] = {
      {"retried until accepted", 3,
       {ProxyPromptAnswer::kRetry, ProxyPromptAnswer::kRetry, ProxyPromptAnswer::kRetry}, 1, 4},
      {"cancelled: 104 and the 407 body is not read", 5, {ProxyPromptAnswer::kCancelled},
       kResponseUnreachable, 1},
      {"go on: the 407 body is read", 5, {ProxyPromptAnswer::kGoOn}, 55, 1},
      {"retry, then cancel", 5, {ProxyPromptAnswer::kRetry, ProxyPromptAnswer::kCancelled},
       kResponseUnreachable, 2},
  };
  for (const auto& c : cases) {
    std::atomic<int> served = 0;
    FakeService service([&](const std::string&) {
      // With answers_407 at 3, requests one to three get 407 and the fourth gets 200. Three
      // retries therefore make four requests and response 1.
      return ++served <= c.answers_407 ? Reply{407, "RESPONSE=55\n"} : Reply{200, "RESPONSE=1\n"};
    });
    std::deque<ProxyPromptAnswer> script = c.script;
    int prompts = 0;
    // An empty script leaves the result's default answer. The credentials are the same on every
    // prompt.
    platform::SetProxyCredentialsPrompt([&](const platform::ProxyChallenge&) {
      ++prompts;
      platform::ProxyPromptResult result;
      if (!script.empty()) {
        result.answer = script.front();
        script.pop_front();
      }
      result.credentials = {"kim", "secret"};
      return result;
    });
    EXPECT_EQ(ServiceQuery({.group = "g"}, service.endpoint()).response, c.response) << c.what;
    EXPECT_EQ(static_cast<int>(service.queries().size()), c.requests) << c.what;
    // The prompt runs once for each scripted answer, so each 407 that is met asks exactly once.
    EXPECT_EQ(prompts, static_cast<int>(c.script.size())) << c.what;
  }
}

TEST_F(ServiceQueryTest, ProxyAuthenticationWithoutAPromptGives104) {
  // Every request is refused with 407, and with no prompt to ask the query ends as unreachable.
  FakeService service([](const std::string&) { return Reply{407, "RESPONSE=1\n"}; });
  EXPECT_EQ(ServiceQuery({.group = "g"}, service.endpoint()).response, kResponseUnreachable);
}

TEST_F(ServiceQueryTest, ProductionEndpointIsResourceString55) {
  const auto previous = framework::AppResourceModule();
  framework::SetAppResourceModule(nullptr);
  // With no resource module the endpoint address is empty, and a query through it fails as
  // unreachable.
  EXPECT_EQ(ServiceEndpoint::FromAppResources().url, "");
  EXPECT_EQ(ServiceQuery({.group = "g"}).response, kResponseUnreachable);

  FakeService service([](const std::string&) { return Reply{200, "RESPONSE=1\n"}; });
  // Static so the module's table can point into it after this statement. It is assigned before the
  // static arrays below are first set up, which read its c_str.
  static std::string url;
  url = service.endpoint().url;
  // Only id 55's text becomes the endpoint. The entry for 54 shows that a neighbouring id is not
  // used.
  static const Q7StringResource strings[] = {{54, "http://wrong.test/"}, {55, url.c_str()}};
  static const Q7ResourceTable table = {Q7_RESOURCE_FORMAT_VERSION, strings, 2};
  framework::SetAppResourceModule(std::make_shared<framework::ResourceModule>(table, "q.dll"));
  EXPECT_EQ(ServiceEndpoint::FromAppResources().url, url);
  EXPECT_EQ(ServiceQuery({.group = "g"}).response, 1);
  // Puts back the module that was installed before the test.
  framework::SetAppResourceModule(previous);
}

}  // namespace
