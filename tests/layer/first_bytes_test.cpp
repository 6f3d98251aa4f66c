// How the layer reads the first bytes of a stream: which requests it asks about and with what text.
#include "layer/first_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using layer::FirstBytes;
using layer::ReadFirstBytes;
using layer::StreamKind;

// name becomes the test's suffix through NameOfCase, so it must be unique and made only of
// letters, digits and underscores.
struct Case {
  const char* name;
  std::string bytes;
  StreamKind kind;
  std::string text;
};

// kHead ends with the blank line that closes an HTTP head. GetHead appends "body" to show that the
// text stops at that blank line.
const std::string kHead = "GET /a/b.html?x=1 HTTP/1.1\r\nUser-Agent: t\r\nHost: games.test:8080\r\nAccept: */*\r\n\r\n";

class HttpFirstBytesTest : public ::testing::TestWithParam<Case> {};

TEST_P(HttpFirstBytesTest, KindAndText) {
  FirstBytes first = ReadFirstBytes(GetParam().bytes);
  EXPECT_EQ(first.kind, GetParam().kind);
  EXPECT_EQ(first.text, GetParam().text);
}

std::string NameOfCase(const ::testing::TestParamInfo<Case>& test) { return test.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpFirstBytesTest,
    ::testing::Values(
        // A GET head is asked as written, without the body that follows it.
        Case{"GetHead", kHead + "body", StreamKind::kWebRequest, kHead},
        Case{"HostInLowerCase", "GET / HTTP/1.0\r\nhost:  news.test \r\n\r\n", StreamKind::kWebRequest,
             "GET / HTTP/1.0\r\nhost:  news.test \r\n\r\n"},
        // Other methods are asked as the GET of the same address, which the control program judges.
        Case{"Post", "POST /form HTTP/1.1\r\nHost: games.test\r\nContent-Length: 3\r\n\r\nabc",
             StreamKind::kWebRequest, "GET /form HTTP/1.1\r\nHost: games.test\r\n\r\n"},
        Case{"ConnectToProxy", "CONNECT games.test:443 HTTP/1.1\r\nHost: games.test:443\r\n\r\n",
             StreamKind::kWebRequest, "GET / HTTP/1.1\r\nHost: games.test\r\n\r\n"},
        Case{"NewsGroup", "GROUP alt.games.cheats\r\nARTICLE 1\r\n", StreamKind::kNews, "GROUP alt.games.cheats\r\n"},
        // Starts whose deciding part is still to come.
        Case{"MethodSplit", "GE", StreamKind::kIncomplete, ""},
        Case{"HeadBeforeHost", "GET / HTTP/1.1\r\nAccept: */*\r\n", StreamKind::kIncomplete, ""},
        Case{"GroupWithoutLineEnd", "GROUP alt.x", StreamKind::kIncomplete, ""},
        // Not judged by content.
        Case{"HeadWithoutHost", "GET / HTTP/1.0\r\nAccept: */*\r\n\r\n", StreamKind::kOther, ""},
        Case{"NotHttp", "SSH-2.0-OpenSSH_9.2\r\n", StreamKind::kOther, ""},
        Case{"LowerCaseMethod", "get / HTTP/1.1\r\nHost: x\r\n\r\n", StreamKind::kOther, ""},
        Case{"GroupWord", "GROUPS\r\n", StreamKind::kOther, ""},
        Case{"EmptyHost", "GET / HTTP/1.1\r\nHost:\r\n\r\n", StreamKind::kOther, ""}),
    NameOfCase);

// A TLS ClientHello as clients write it, with an optional server name, in records of at most
// `record_size` body bytes.
std::string ClientHello(const std::string& server_name, std::size_t record_size = 16384) {
  // u16 writes a type or length as two bytes, high byte first. Values above 0xffff would lose
  // their upper bits.
  auto u16 = [](std::size_t n) { return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xff)}; };
  std::string extensions;
  extensions += u16(0x0017) + u16(0);  // extended master secret, empty
  if (!server_name.empty()) {
    // The server-name list holds one entry: type 0, a two-byte length and the name. data wraps the
    // list in its own two-byte length, and the extension is type 0 followed by data's length and
    // data.
    std::string list = std::string(1, '\0') + u16(server_name.size()) + server_name;
    std::string data = u16(list.size()) + list;
    extensions += u16(0) + u16(data.size()) + data;
  }
  // Body: version bytes 3,3; 32 random bytes; session id length 0x20 and 32 bytes; cipher list
  // length 4 with two suites; one compression method; then the extensions with their two-byte
  // length.
  std::string body = "\x03\x03" + std::string(32, 'r') + std::string(1, '\x20') + std::string(32, 's') +
                     u16(4) + "\x13\x01\x13\x02" + std::string("\x01\x00", 2) + u16(extensions.size()) + extensions;
  // Handshake type 1 with a three-byte length written as 0 plus u16, so the body must stay under
  // 65536 bytes.
  std::string handshake = std::string(1, '\x01') + '\0' + u16(body.size()) + body;
  std::string records;
  // Cuts the handshake into record bodies of at most record_size bytes, each behind a 5-byte
  // header: 0x16, version 3,1 and u16 length. With 20, the hello spans many records.
  for (std::size_t at = 0; at < handshake.size(); at += record_size) {
    std::string part = handshake.substr(at, record_size);
    records += std::string("\x16\x03\x01", 3) + u16(part.size()) + part;
  }
  return records;
}

TEST(TlsFirstBytesTest, ServerNameIsAskedAsTheSitesGet) {
  FirstBytes first = ReadFirstBytes(ClientHello("secure.games.test"));
  EXPECT_EQ(first.kind, StreamKind::kTlsHello);
  EXPECT_EQ(first.text, "GET / HTTP/1.1\r\nHost: secure.games.test\r\n\r\n");
}

TEST(TlsFirstBytesTest, HelloSplitOverRecords) {
  FirstBytes first = ReadFirstBytes(ClientHello("split.test", 20));
  EXPECT_EQ(first.kind, StreamKind::kTlsHello);
  EXPECT_EQ(first.text, "GET / HTTP/1.1\r\nHost: split.test\r\n\r\n");
}

TEST(TlsFirstBytesTest, EveryTruncationIsIncomplete) {
  std::string hello = ClientHello("cut.test", 40);
  // Every prefix, from 1 byte to one short of the whole, across headers and bodies, must read as
  // incomplete and never as other.
  for (std::size_t n = 1; n < hello.size(); ++n) {
    EXPECT_EQ(ReadFirstBytes(hello.substr(0, n)).kind, StreamKind::kIncomplete) << "after " << n << " bytes";
  }
}

TEST(TlsFirstBytesTest, HelloWithoutServerNameIsNotJudged) {
  // An empty name leaves out the server-name extension, keeping only the extended master secret
  // one.
  EXPECT_EQ(ReadFirstBytes(ClientHello("")).kind, StreamKind::kOther);
}

TEST(TlsFirstBytesTest, OtherHandshakeMessageIsNotJudged) {
  std::string hello = ClientHello("x.test");
  // Byte 5 follows the 5-byte record header and is the handshake type. 2 makes the message no
  // longer a ClientHello.
  hello[5] = '\x02';  // a ServerHello
  EXPECT_EQ(ReadFirstBytes(hello).kind, StreamKind::kOther);
}

}  // namespace
