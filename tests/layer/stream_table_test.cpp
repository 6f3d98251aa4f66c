// The layer's watch over the first bytes of connected streams, and the answer it puts behind a
// blocked web request's descriptor.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "layer/block_answer.h"
#include "layer/stream_table.h"

namespace {

using layer::StreamKind;
using layer::StreamTable;

// A connected loopback TCP socket and the address it is connected to.
struct Connected {
  // Binding the listener to loopback port 0 and reading it back with getsockname fills peer with
  // the real port; connect then completes against the listen backlog without any accept.
  Connected() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    socklen_t length = sizeof peer;
    getsockname(listener, reinterpret_cast<sockaddr*>(&peer), &length);
    listen(listener, 4);
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  }
  ~Connected() {
    // StreamTable is one shared instance, so the entry is dropped before the descriptor number is
    // closed and can be handed to a later test.
    StreamTable::Instance().Forget(fd);
    close(fd);
    close(listener);
  }
  int listener = -1;
  int fd = -1;
  sockaddr_in peer{};
};

TEST(StreamTableTest, HeadWrittenInPiecesIsDecidedWhenItsHostArrives) {
  Connected stream;
  StreamTable& table = StreamTable::Instance();
  table.Track(stream.fd, reinterpret_cast<sockaddr*>(&stream.peer), sizeof stream.peer);
  EXPECT_TRUE(table.Pending(stream.fd));

  // This first write carries the request line but no Host yet, so the table keeps waiting and
  // holds on to the bytes.
  layer::StreamStart start = table.Examine(stream.fd, "GET /x HTTP/1.1\r\n");
  EXPECT_FALSE(start.decided);
  EXPECT_TRUE(table.Pending(stream.fd));

  start = table.Examine(stream.fd, "Host: games.test\r\n\r\n");
  EXPECT_TRUE(start.decided);
  EXPECT_TRUE(start.loopback);
  EXPECT_EQ(start.first.kind, StreamKind::kWebRequest);
  EXPECT_EQ(start.first.text, "GET /x HTTP/1.1\r\nHost: games.test\r\n\r\n");
  EXPECT_FALSE(table.Pending(stream.fd)) << "only the first bytes are judged";
}

TEST(StreamTableTest, DescriptorNowConnectedElsewhereIsNotJudged) {
  Connected stream;
  sockaddr_in elsewhere = stream.peer;
  // The listener's port plus one, for example 40001 for 40000, is an address the socket is not
  // connected to, so the table judges the stream as other.
  elsewhere.sin_port = htons(static_cast<std::uint16_t>(ntohs(stream.peer.sin_port) + 1));
  StreamTable::Instance().Track(stream.fd, reinterpret_cast<sockaddr*>(&elsewhere), sizeof elsewhere);
  layer::StreamStart start = StreamTable::Instance().Examine(stream.fd, "GET / HTTP/1.1\r\nHost: a.test\r\n\r\n");
  EXPECT_TRUE(start.decided);
  EXPECT_EQ(start.first.kind, StreamKind::kOther);
}

TEST(StreamTableTest, ForgottenStreamIsNoLongerPending) {
  Connected stream;
  StreamTable::Instance().Track(stream.fd, reinterpret_cast<sockaddr*>(&stream.peer), sizeof stream.peer);
  StreamTable::Instance().Forget(stream.fd);
  EXPECT_FALSE(StreamTable::Instance().Pending(stream.fd));
}

TEST(BlockAnswerTest, ProgramReadsTheAnswerThenTheEndOnTheSameDescriptorWithItsFlags) {
  for (layer::BlockReason reason : {layer::BlockReason::kBlocked, layer::BlockReason::kNotRunning}) {
    Connected stream;
    int fd = stream.fd;
    // O_NONBLOCK is set beforehand so the checks below show that AnswerInstead kept the status
    // flags and close-on-exec on the same descriptor number.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    ASSERT_TRUE(layer::AnswerInstead(fd, reason));
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    std::string read_back;
    char buffer[512];
    // Reads until end of stream or an error; because the socket is non-blocking, an EAGAIN also
    // stops the loop, so the whole answer must already be readable.
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) read_back.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(read_back, layer::BlockAnswer(reason));
    EXPECT_EQ(read_back.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u);
    std::string page = read_back.substr(read_back.find("\r\n\r\n") + 4);
    // The Content-Length header must equal the byte count after the blank line.
    EXPECT_NE(read_back.find("Content-Length: " + std::to_string(page.size()) + "\r\n"), std::string::npos);
  }
}

}  // namespace
