// How the layer reads the bytes a program writes on a stream: which requests it asks about, with
// what clean head, and which ones it refuses because a server could read them otherwise.
#include "web/request_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/client_hello.h"

namespace {

using web::Destination;
using web::RequestReader;
using Kind = RequestReader::Step::Kind;

// What the reader made of a stream: one line per question ("ask@OFFSET TEXT") and a final
// "refuse@OFFSET" or "hold@OFFSET" when the bytes ended that way.
std::vector<std::string> Read(const std::vector<std::string>& writes, Destination destination = {"10.77.0.1", 80}) {
  // One reader serves every write of the stream, so what it learned from earlier bytes carries
  // over to later writes.
  RequestReader reader(std::move(destination));
  std::vector<std::string> seen;
  // Holds a pending hold line; it is cleared at every step, so it survives only when a hold is the
  // last step of the last write.
  std::string last;
  for (const std::string& write : writes) {
    std::string_view rest = write;
    while (!rest.empty()) {
      // Next examines the unread rest of the current write and reports how many bytes its step
      // covers; unit_start counts from the start of the whole stream, not of this write.
      RequestReader::Step step = reader.Next(rest);
      last.clear();
      // A refusal ends the reading: later bytes are never shown to the reader, and the line gets
      // the " http" mark when the step flags the refused bytes as HTTP.
      if (step.kind == Kind::kRefuse) {
        seen.push_back("refuse@" + std::to_string(step.unit_start) + (step.http ? " http" : ""));
        return seen;
      }
      // Steps of other kinds consume bytes without adding a line, which is how SSH on port 22
      // yields no lines at all.
      if (step.kind == Kind::kAsk) seen.push_back("ask@" + std::to_string(step.unit_start) + " " + step.question->text);
      if (step.kind == Kind::kHold) last = "hold@" + std::to_string(step.unit_start);
      // Every step must cover at least one byte, or `rest` never shrinks.
      EXPECT_GT(step.length, 0u);
      rest.remove_prefix(step.length);
    }
  }
  if (!last.empty()) seen.push_back(last);
  return seen;
}

// The expected line for one question, whose text is a head with only the request line and Host;
// e.g. Ask("a.test", "/p", 36) is ask@36, then GET /p HTTP/1.1, a CRLF, Host: a.test and a blank
// line.
std::string Ask(const std::string& host, const std::string& path = "/", std::size_t at = 0,
                const std::string& version = "1.1") {
  return "ask@" + std::to_string(at) + " GET " + path + " HTTP/" + version + "\r\nHost: " + host + "\r\n\r\n";
}

struct HeadCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> seen;
};

class HeadTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadTest, QuestionOrRefusal) { EXPECT_EQ(Read({GetParam().bytes}), GetParam().seen); }

// Names each instance after its case, so case names must be unique and valid as test names.
std::string NameOf(const ::testing::TestParamInfo<HeadCase>& info) { return info.param.name; }

// Ends the last header line and then the head itself.
const std::string kEnd = "\r\n\r\n";

// Worked case: "Host: games.test.:080" is asked as games.test, with the trailing dot dropped and
// port 080 read as 80, which is the default and so left out.
INSTANTIATE_TEST_SUITE_P(
    Heads, HeadTest,
    ::testing::Values(
        HeadCase{"GetIsAskedWithItsPathAndHostOnly", "GET /a/b.html?x=1 HTTP/1.1\r\nUser-Agent: t\r\nHost: games.test:8080\r\nAccept: */*" + kEnd,
                 {Ask("games.test:8080", "/a/b.html?x=1")}},
        // Header names match whatever their case, and only at a line start.
        HeadCase{"LowerCaseHostIsSpelledHost", "GET / HTTP/1.0\r\nhost:  Games.Test \r\n\r\n", {Ask("games.test", "/", 0, "1.0")}},
        HeadCase{"ForwardedHostBeforeHostIsNotTheHost", "GET / HTTP/1.1\r\nX-Forwarded-Host: news.test\r\nHost: games.test" + kEnd,
                 {Ask("games.test")}},
        HeadCase{"TrailingDotAndDefaultPortAreDropped", "GET / HTTP/1.1\r\nHost: games.test.:080" + kEnd, {Ask("games.test")}},
        HeadCase{"PathSpellingHostCannotNameTheHost", "GET /Host:news.test/ HTTP/1.1\r\nHost: games.test" + kEnd,
                 {Ask("games.test", "/Host%3Anews.test/")}},
        HeadCase{"OtherMethodsAreAskedAsGet", "POST /form HTTP/1.1\r\nHost: games.test\r\nContent-Length: 3\r\n\r\nabc",
                 {Ask("games.test", "/form")}},
        HeadCase{"ProxyRequestIsForItsTargetsHost", "GET http://Games.test:8080/x HTTP/1.1\r\nHost: games.test:8080" + kEnd,
                 {Ask("games.test:8080", "/x")}},
        HeadCase{"ProxyRequestWithoutHost", "GET https://games.test:443 HTTP/1.0" + kEnd, {Ask("games.test", "/", 0, "1.0")}},
        HeadCase{"ConnectIsAskedByItsTarget", "CONNECT games.test:443 HTTP/1.1\r\nHost: games.test:443" + kEnd, {Ask("games.test")}},
        HeadCase{"OptionsAsterisk", "OPTIONS * HTTP/1.1\r\nHost: games.test" + kEnd, {Ask("games.test")}},
        // A request naming no host is asked about its destination.
        HeadCase{"NoHostIsTheDestination", "GET /p HTTP/1.0" + kEnd, {Ask("10.77.0.1", "/p", 0, "1.0")}},
        HeadCase{"VersionlessRequestOnAWebPort", "GET /p\r\n", {Ask("10.77.0.1", "/p")}},
        HeadCase{"EmptyLinesBeforeTheRequestLine", "\r\n\r\nGET / HTTP/1.1\r\nHost: games.test" + kEnd, {Ask("games.test")}},
        // Heads a server might read otherwise than the layer are refused, not judged.
        HeadCase{"SecondHost", "GET / HTTP/1.1\r\nHost: news.test\r\nhost: games.test" + kEnd, {"refuse@0 http"}},
        HeadCase{"FoldedHost", "GET / HTTP/1.1\r\nHost: news.test\r\n games.test" + kEnd, {"refuse@0 http"}},
        HeadCase{"BlankBeforeColon", "GET / HTTP/1.1\r\nHost : games.test" + kEnd, {"refuse@0 http"}},
        HeadCase{"BareCarriageReturn", "GET / HTTP/1.1\r\nHost: news.test\rX: y" + kEnd, {"refuse@0 http"}},
        HeadCase{"AbsoluteTargetAndHostDiffer", "GET http://games.test/ HTTP/1.1\r\nHost: news.test" + kEnd, {"refuse@0 http"}},
        HeadCase{"UserInformationInTheTarget", "GET http://news.test@games.test/ HTTP/1.1" + kEnd, {"refuse@0 http"}},
        HeadCase{"PercentInTheHost", "GET / HTTP/1.1\r\nHost: g%61mes.test" + kEnd, {"refuse@0 http"}},
        HeadCase{"LengthAndChunked", "POST / HTTP/1.1\r\nHost: a.test\r\nContent-Length: 5\r\nTransfer-Encoding: chunked" + kEnd,
                 {"refuse@0 http"}},
        HeadCase{"CodingNotEndingInChunked", "POST / HTTP/1.1\r\nHost: a.test\r\nTransfer-Encoding: chunked, gzip" + kEnd,
                 {"refuse@0 http"}},
        HeadCase{"TwoLengths", "POST / HTTP/1.1\r\nHost: a.test\r\nContent-Length: 5\r\nContent-Length: 5" + kEnd, {"refuse@0 http"}},
        HeadCase{"HttpTwoPreface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", {"refuse@0 http"}},
        HeadCase{"DoubleBlankInTheRequestLine", "GET  / HTTP/1.1\r\nHost: a.test" + kEnd, {"refuse@0 http"}},
        HeadCase{"OriginFormWithoutSlash", "GET games.test HTTP/1.1\r\nHost: a.test" + kEnd, {"refuse@0 http"}},
        // Not HTTP: elsewhere than on a web port not judged by content; on one, by address.
        // Any method is asked as a GET of its host (a lenient server may serve "get" as one).
        HeadCase{"LowerCaseMethod", "get / HTTP/1.1\r\nHost: x\r\n\r\n", {Ask("x")}},
        HeadCase{"NotHttpOnAWebPortIsAskedByAddress", "\x01\x02binary", {"ask@0 GET / HTTP/1.1\r\nHost: 10.77.0.1\r\n\r\n"}},
        // Starts whose deciding part is still to come.
        HeadCase{"MethodSplit", "GE", {"hold@0"}},
        HeadCase{"HeadBeforeItsEnd", "GET / HTTP/1.1\r\nHost: games.test\r\n", {"hold@0"}}),
    NameOf);

// `port` replaces the default 80 of the destination.
struct PortCase {
  const char* name;
  std::string bytes;
  std::uint16_t port;
  std::vector<std::string> seen;
};

class PortTest : public ::testing::TestWithParam<PortCase> {};

// SSH text on port 22 gives no line; on 443 it is asked as a GET of the bare address; on 3128 or
// 8888 the port stays in the Host.
TEST_P(PortTest, OtherProtocolsAreJudgedByAddressOnlyOnWebPorts) {
  EXPECT_EQ(Read({GetParam().bytes}, {"10.77.0.1", GetParam().port}), GetParam().seen);
}

std::string NameOfPort(const ::testing::TestParamInfo<PortCase>& info) { return info.param.name; }

// Offsets of the news stream: MODE READER with its CRLF is 13 bytes, so the first GROUP starts at
// 13; that 13-byte GROUP line and the 6-byte LIST line put the second GROUP at 32. Only GROUP
// lines are asked.
INSTANTIATE_TEST_SUITE_P(
    Ports, PortTest,
    ::testing::Values(PortCase{"SshElsewhere", "SSH-2.0-OpenSSH_9.2\r\n", 22, {}},
                      PortCase{"SshOnHttpsPort", "SSH-2.0-OpenSSH_9.2\r\n", 443, {"ask@0 GET / HTTP/1.1\r\nHost: 10.77.0.1\r\n\r\n"}},
                      PortCase{"SshOnProxyPort", "SSH-2.0-OpenSSH_9.2\r\n", 3128,
                               {"ask@0 GET / HTTP/1.1\r\nHost: 10.77.0.1:3128\r\n\r\n"}},
                      PortCase{"SshOnTheOtherProxyPort", "SSH-2.0-OpenSSH_9.2\r\n", 8888,
                               {"ask@0 GET / HTTP/1.1\r\nHost: 10.77.0.1:8888\r\n\r\n"}},
                      PortCase{"KeyValueCommandElsewhere", "GET key\r\n", 6379, {}},
                      PortCase{"NewsGroupLine", "GROUP alt.games.cheats\r\n", 119,
                               {"ask@0 GROUP alt.games.cheats\r\n"}},
                      PortCase{"EveryGroupLineOfANewsStream", "MODE READER\r\nGROUP alt.a\r\nLIST\r\nGROUP alt.b\r\n", 119,
                               {"ask@13 GROUP alt.a\r\n", "ask@32 GROUP alt.b\r\n"}}),
    NameOfPort);

// --- a stream of requests -------------------------------------------------------------------

const std::string kNews = "GET /n HTTP/1.1\r\nHost: news.test\r\n\r\n";
const std::string kGames = "GET /g HTTP/1.1\r\nHost: games.test\r\n\r\n";

TEST(RequestStreamTest, EveryRequestOfAKeptAliveStreamIsAsked) {
  // One write each, then both pipelined in one write: the same questions at the same offsets.
  const std::vector<std::string> expected = {Ask("news.test", "/n"), Ask("games.test", "/g", kNews.size())};
  // Whether split or pipelined, the second question starts at kNews.size(), 36 bytes, because
  // offsets count over the whole stream.
  EXPECT_EQ(Read({kNews, kGames}), expected);
  EXPECT_EQ(Read({kNews + kGames}), expected);
}

TEST(RequestStreamTest, BodiesAreSkippedNotReadAsRequests) {
  // As a POST body sized by Content-Length, this head must be skipped, not asked.
  const std::string fake = kGames;  // a head inside a body is body, not a request
  const std::string post = "POST /f HTTP/1.1\r\nHost: news.test\r\nContent-Length: " + std::to_string(fake.size()) + kEnd + fake;
  // The chunk "5;x=1" carries an extension and five data bytes, GET /; the zero chunk and its
  // trailer line end the body, so the kGames that follows is the next request.
  const std::string chunked = "POST /c HTTP/1.1\r\nHost: news.test\r\nTransfer-Encoding: chunked" + kEnd + "5;x=1\r\nGET /\r\n" +
                              "0\r\nTrailer: t\r\n\r\n";
  EXPECT_EQ(Read({post + kGames}), (std::vector<std::string>{Ask("news.test", "/f"), Ask("games.test", "/g", post.size())}));
  EXPECT_EQ(Read({chunked + kGames}),
            (std::vector<std::string>{Ask("news.test", "/c"), Ask("games.test", "/g", chunked.size())}));
  // A chunk-size line with a blank before its CRLF is refused as HTTP, after the head itself has
  // already been asked.
  EXPECT_EQ(Read({"POST / HTTP/1.1\r\nHost: a.test\r\nTransfer-Encoding: chunked" + kEnd + "5 \r\nhello\r\n"}),
            (std::vector<std::string>{Ask("a.test"), "refuse@62 http"}));
}

TEST(RequestStreamTest, BytesAfterARequestThatAreNoRequestAreRefused) {
  // The question for kNews comes first, then a refusal at 36, where the non-request bytes begin.
  EXPECT_EQ(Read({kNews + "\x01\x02 / HTTP/1.1\r\nHost: games.test" + kEnd}),
            (std::vector<std::string>{Ask("news.test", "/n"), "refuse@" + std::to_string(kNews.size()) + " http"}));
}

TEST(RequestStreamTest, AfterAnUpgradeFramesEndTheReadingAndRequestsAreStillAsked) {
  const std::string upgrade = "GET /ws HTTP/1.1\r\nHost: news.test\r\nUpgrade: websocket\r\nConnection: Upgrade" + kEnd;
  // After an upgrade head, a frame that follows ends the reading, so the kGames head behind the
  // frame is never asked; when a request follows instead, it is asked at its offset.
  EXPECT_EQ(Read({upgrade, std::string("\x81\x85") + "masked" + kGames}),
            (std::vector<std::string>{Ask("news.test", "/ws")}));
  EXPECT_EQ(Read({upgrade, kGames}), (std::vector<std::string>{Ask("news.test", "/ws"), Ask("games.test", "/g", upgrade.size())}));
}

TEST(RequestStreamTest, EverySplitOfTheWritesAsksTheSameQuestions) {
  const std::string stream = "CONNECT tunnel.test:8080 HTTP/1.1\r\nHost: tunnel.test:8080" + kEnd + kNews +
                             "POST /x HTTP/1.1\r\nHost: news.test\r\nTransfer-Encoding: chunked" + kEnd +
                             "3\r\nabc\r\n0\r\n\r\n" + kGames;
  // The unsplit read must give four lines before every split is compared with it.
  const std::vector<std::string> whole = Read({stream});
  ASSERT_EQ(whole.size(), 4u);
  // Every cut from 1 to size-1 makes two writes, so some split falls inside each head, chunk line
  // and body.
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    EXPECT_EQ(Read({stream.substr(0, cut), stream.substr(cut)}), whole) << "cut after " << cut;
  }
}

// --- TLS, tunnels ----------------------------------------------------------------------------

TEST(TlsStreamTest, ServerNameWholeOrSplitOverRecordsAndWrites) {
  // The server name, sent with capitals and a trailing dot, is asked lower-cased and without the
  // dot; the application data after the hello adds no line.
  const std::string hello = testing_support::ClientHello("Secure.Games.test.", 20);
  const std::vector<std::string> expected = {Ask("secure.games.test")};
  EXPECT_EQ(Read({hello + "application data"}, {"10.77.0.1", 443}), expected);
  for (std::size_t cut = 1; cut < hello.size(); ++cut) {
    // Any proper prefix of the hello, read alone, is held: never asked and never refused.
    EXPECT_EQ(Read({hello.substr(0, cut)}, {"10.77.0.1", 443}), std::vector<std::string>{"hold@0"}) << cut;
    EXPECT_EQ(Read({hello.substr(0, cut), hello.substr(cut)}, {"10.77.0.1", 443}), expected) << cut;
  }
}

TEST(TlsStreamTest, WithoutServerNameTheDestinationIsTheHost) {
  // With an empty server name, the question names the bracketed IPv6 destination without its port
  // 8443.
  EXPECT_EQ(Read({testing_support::ClientHello("")}, {"[2001:db8::7]", 8443}), std::vector<std::string>{Ask("[2001:db8::7]")});
}

TEST(TlsStreamTest, HellosThatCouldBeReadTwoWaysAreRefused) {
  std::string twice = testing_support::ClientHello("news.test", 16384, "games.test");
  // This hello is refused outright, and the line has no " http" mark because the bytes are TLS.
  EXPECT_EQ(Read({twice}, {"10.77.0.1", 443}), std::vector<std::string>{"refuse@0"});
  std::string server_hello = testing_support::ClientHello("x.test");
  // Byte 5 is the handshake type that follows the five-byte TLS record header; 2 marks a
  // ServerHello, which a client does not send.
  server_hello[5] = '\x02';
  EXPECT_EQ(Read({server_hello}, {"10.77.0.1", 443}), std::vector<std::string>{"refuse@0"});
}

TEST(TlsStreamTest, ATunnelsOwnFirstBytesAreAskedWithItsTargetAsDestination) {
  const std::string connect = "CONNECT 10.1.2.3:443 HTTP/1.1\r\nHost: 10.1.2.3:443" + kEnd;
  // After the CONNECT head, the tunnel's first bytes are asked at connect.size(); their server
  // name is used, and without one the question names the CONNECT target 10.1.2.3.
  EXPECT_EQ(Read({connect, testing_support::ClientHello("games.test")}),
            (std::vector<std::string>{Ask("10.1.2.3"), Ask("games.test", "/", connect.size())}));
  EXPECT_EQ(Read({connect, testing_support::ClientHello("")}),
            (std::vector<std::string>{Ask("10.1.2.3"), Ask("10.1.2.3", "/", connect.size())}));
  const std::string plain = "CONNECT proxied.test:8000 HTTP/1.1" + kEnd;
  // Non-TLS bytes in a tunnel to port 8000 are asked by the target's address, with the port kept
  // in Host.
  EXPECT_EQ(Read({plain, "\x01binary"}),
            (std::vector<std::string>{Ask("proxied.test"), "ask@" + std::to_string(plain.size()) +
                                                               " GET / HTTP/1.1\r\nHost: proxied.test:8000\r\n\r\n"}));
}

}  // namespace
