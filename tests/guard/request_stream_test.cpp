// How the guard follows what a client sends: which requests it judges and with what text, what
// passes unjudged, and what it refuses because it could not tell where the next request begins.
// Each case feeds a client's bytes (whole, and again a byte at a time) as the connection does,
// every judged request allowed, and reads the trace of steps.
#include "guard/request_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/client_hello.h"

namespace {

using guard::RequestStream;
using testing_support::ClientHello;

constexpr const char* kDestination = "10.77.0.1";

// The judged request's text up to its first line end, with its Host line when it has one.
std::string Summary(const std::string& text) {
  std::string summary = text.substr(0, text.find('\r'));
  const std::size_t host = text.find("Host: ");
  if (host != std::string::npos) summary += " @" + text.substr(host + 6, text.find('\r', host) - host - 6);
  return summary;
}

// Runs the stream over `bytes` given `piece` bytes at a time, as the connection would: judged
// bytes and passed bytes leave the buffer, a pass longer than the buffer takes the rest from what
// is still to come. Steps: "judge TEXT", "pass N", "rest", "refuse", and "wait" when the stream
// still waits for more at the end.
std::vector<std::string> Trace(const std::string& bytes, std::size_t piece) {
  RequestStream stream(kDestination);
  std::vector<std::string> steps;
  std::string buffered;
  std::size_t given = 0;
  for (;;) {
    const RequestStream::Step step = stream.Next(buffered);
    switch (step.kind) {
      case RequestStream::Step::kNeedMore:
        if (given == bytes.size()) {
          if (!buffered.empty()) steps.push_back("wait");
          return steps;
        }
        buffered += bytes.substr(given, piece);
        given = std::min(bytes.size(), given + piece);
        break;
      case RequestStream::Step::kJudge:
        steps.push_back("judge " + Summary(step.request.text));
        buffered.erase(0, step.length);
        break;
      case RequestStream::Step::kPass: {
        steps.push_back("pass " + std::to_string(step.length));
        const std::size_t from_buffer = std::min<std::size_t>(step.length, buffered.size());
        buffered.erase(0, from_buffer);
        given = std::min<std::size_t>(bytes.size(), given + (step.length - from_buffer));
        break;
      }
      case RequestStream::Step::kPassRest:
        steps.push_back("rest");
        return steps;
      case RequestStream::Step::kRefuse:
        steps.push_back("refuse");
        return steps;
    }
  }
}

struct Case {
  const char* what;
  std::string bytes;
  std::vector<std::string> steps;
};

std::string Get(const std::string& host, const std::string& path = "/") {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\n\r\n";
}

TEST(RequestStreamTest, EveryRequestIsJudgedAndBodiesPassUnjudged) {
  const std::string post = "POST /form HTTP/1.1\r\nHost: news.test\r\nContent-Length: 5\r\n\r\nhello";
  const std::string chunked =
      "POST /up HTTP/1.1\r\nHost: news.test\r\nTransfer-Encoding: chunked\r\n\r\n"
      "4\r\nWiki\r\n5;name=x\r\npedia\r\n0\r\nExpires: never\r\n\r\n";
  const std::string connect = "CONNECT games.test:443 HTTP/1.1\r\nHost: games.test:443\r\n\r\n";
  const Case cases[] = {
      {"one request", Get("news.test"), {"judge GET / HTTP/1.1 @news.test"}},
      {"kept alive: each request judged by its own host",
       Get("news.test") + Get("games.test", "/play"),
       {"judge GET / HTTP/1.1 @news.test", "judge GET /play HTTP/1.1 @games.test"}},
      {"a body of a given length passes, then the next request is judged",
       post + Get("games.test"),
       {"judge GET /form HTTP/1.1 @news.test", "pass 5", "judge GET / HTTP/1.1 @games.test"}},
      {"chunks, their extensions and trailer pass, then the next request is judged",
       chunked + Get("games.test"),
       {"judge GET /up HTTP/1.1 @news.test", "pass 9", "pass 17", "pass 3", "pass 18",
        "judge GET / HTTP/1.1 @games.test"}},
      {"a body longer than what is buffered passes from the client straight",
       "PUT /big HTTP/1.1\r\nHost: news.test\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x') +
           Get("games.test"),
       {"judge GET /big HTTP/1.1 @news.test", "pass 100000", "judge GET / HTTP/1.1 @games.test"}},
      {"a proxy's CONNECT by its host, then the tunnel's ClientHello by its name",
       connect + ClientHello("secret.games.test") + "encrypted",
       {"judge GET / HTTP/1.1 @games.test", "judge GET / HTTP/1.1 @secret.games.test", "rest"}},
      {"a ClientHello without a name, by the destination", ClientHello("") + "encrypted",
       {"judge GET / HTTP/1.1 @10.77.0.1", "rest"}},
      {"a head without Host, by the destination", "GET /x HTTP/1.0\r\nAccept: */*\r\n\r\n",
       {"judge GET /x HTTP/1.0 @10.77.0.1"}},
      {"anything else on a web port, by the destination", "SSH-2.0-OpenSSH_9.2\r\nmore",
       {"judge GET / HTTP/1.1 @10.77.0.1", "rest"}},
      {"a news group line, then the rest", "GROUP alt.games.cheats\r\nARTICLE 1\r\n",
       {"judge GROUP alt.games.cheats", "rest"}},
      {"the same length twice is one length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2, 2\r\n\r\nok",
       {"judge GET / HTTP/1.1 @a", "pass 2"}},
      {"an unfinished head waits", "GET / HTTP/1.1\r\nHost: news.test\r\n", {"wait"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trace(c.bytes, c.bytes.size()), c.steps) << c.what;
    EXPECT_EQ(Trace(c.bytes, 1), c.steps) << c.what << ", a byte at a time";
  }
}

TEST(RequestStreamTest, WhereTheNextRequestBeginsIsNeverGuessed) {
  const std::string head = "POST / HTTP/1.1\r\nHost: news.test\r\n";
  const Case cases[] = {
      {"a length and chunks", head + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", {"refuse"}},
      {"two lengths", head + "Content-Length: 3\r\nContent-Length: 4\r\n\r\n", {"refuse"}},
      {"a length that is no number", head + "Content-Length: +3\r\n\r\n", {"refuse"}},
      {"a coding other than chunked last", head + "Transfer-Encoding: chunked, gzip\r\n\r\n", {"refuse"}},
      {"a folded line", head + "X-Note: a\r\n b\r\n\r\n", {"refuse"}},
      {"a blank before the colon", head + "Content-Length : 3\r\n\r\n", {"refuse"}},
      {"a chunk size that is no number", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       {"judge GET / HTTP/1.1 @news.test", "refuse"}},
      {"a head longer than is ever waited for", "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(20000, 'x'),
       {"refuse"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Trace(c.bytes, c.bytes.size()), c.steps) << c.what;
}

}  // namespace
