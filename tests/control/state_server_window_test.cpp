#include <gtest/gtest.h>

#include <string>

#include "control/core/layer_request.h"

namespace {

TEST(IsFilterableRequestTest, WebRequestsAndGroupLines) {
  struct Case {
    const char* text;
    bool filterable;
  };
  const Case cases[] = {
      {"GET /a HTTP/1.1\r\nHost: example.test\r\n\r\n", true},
      {"GET http://example.test/a HTTP/1.0\r\nHost: example.test\r\n", true},
      {"Host: example.test\r\nGET /a HTTP/1.1\r\n", true},           // order does not matter
      {"GET /a HTTP/1.1\r\nHost: example.test", false},              // the host needs a blank after it
      {"GET /a HTTP/1.1\r\n\r\n", false},                            // no Host header
      {"POST /a HTTP/1.1\r\nHost: example.test\r\n\r\n", false},     // no GET
      {"GROUP alt.test\r\n", true},
      {"GROUP\talt.test", true},
      {"ARTICLE 1\r\nGROUP alt.test\r\n", true},  // "^" also matches after a line break
      {"ARTICLE 1 GROUP alt.test\r\n", false},
      {"GROUPS\r\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(control::IsFilterableRequest(c.text), c.filterable) << c.text;
  }
}

TEST(IsFilterableRequestTest, SearchTheEngineAbandonsIsNotFilterable) {
  // A long run of "GET" without any blank makes the search's work grow with the square of the
  // text: the engine raises an error instead of answering, which must not escape.
  std::string text = "Host: example.test ";
  for (int i = 0; i < 20000; ++i) text += "GET";
  EXPECT_FALSE(control::IsFilterableRequest(text));
}

}  // namespace
