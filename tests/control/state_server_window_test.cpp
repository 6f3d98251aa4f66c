#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "control/core/layer_request.h"
#include "control/core/state_server_window.h"
#include "layer/layer_exchange.h"

namespace {

using control::ConnectionRecord;
using control::StateServerWindow;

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

TEST(ConnectionRecordTest, LittleEndianLayout) {
  ConnectionRecord record;
  std::strcpy(record.programPath.data(), "C:\\bin\\chat.exe");
  std::strcpy(record.address.data(), "10.20.30.40");
  record.port = 0x1A0B;
  record.processId = 0x01020304;
  record.requestNumber = -2;
  auto bytes = record.ToBytes();
  ASSERT_EQ(bytes.size(), 304u);
  EXPECT_EQ(bytes[292], 0x0B);
  EXPECT_EQ(bytes[293], 0x1A);
  EXPECT_EQ(bytes[296], 0x04);
  EXPECT_EQ(bytes[299], 0x01);
  EXPECT_EQ(bytes[300], 0xFE);
  EXPECT_EQ(bytes[303], 0xFF);
  ConnectionRecord back = ConnectionRecord::FromBytes(bytes.data());
  EXPECT_EQ(back.ProgramPath(), "C:\\bin\\chat.exe");
  EXPECT_EQ(back.Address(), "10.20.30.40");
  EXPECT_EQ(back.port, 0x1A0B);
  EXPECT_EQ(back.processId, 0x01020304u);
  EXPECT_EQ(back.requestNumber, -2);
}

TEST(ConnectionRecordTest, TextFieldsWithoutTerminatorEndAtTheirSize) {
  std::array<unsigned char, ConnectionRecord::kSize> bytes;
  bytes.fill('7');  // no NUL anywhere
  ConnectionRecord record = ConnectionRecord::FromBytes(bytes.data());
  EXPECT_EQ(record.ProgramPath(), std::string(260, '7'));
  EXPECT_EQ(record.Address(), std::string(32, '7'));
}

TEST(WebRequestTextTest, BuildsTheRequestHead) {
  EXPECT_EQ(outside::WebRequestText("http://a.test/b/c?d=1&e=2"),
            "GET /b/c?d=1&e=2 HTTP/1.1\r\nHost: a.test\r\n\r\n");
  EXPECT_EQ(outside::WebRequestText("http://a.test"), "GET / HTTP/1.1\r\nHost: a.test\r\n\r\n");
  EXPECT_FALSE(outside::WebRequestText("https://a.test/").has_value());
  EXPECT_FALSE(outside::WebRequestText("http:///x").has_value());
}

}  // namespace
