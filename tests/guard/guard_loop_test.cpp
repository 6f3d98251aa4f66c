// The guard's loop and its connections on loopback, without the kernel's redirection: a listener
// of the guard's, an origin server of the test's, and questions answered by a policy of the test's
// in place of the control programs. What passes arrives as sent, what is stopped gets the layer's
// answer or a reset, and half-closes and long transfers come through whole.
#include "guard/guard_loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/client_hello.h"
#include "web/block_answer.h"

namespace {

using guard::Verdict;
using namespace std::chrono_literals;

constexpr uid_t kUser = 4242;

platform::UniqueFd Listener(guard::Address& bound) {
  platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(fd.get(), 128);
  bound = *guard::LocalAddress(fd.get());
  return fd;
}

platform::UniqueFd Connect(const guard::Address& to) {
  platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const timeval limit{20, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  EXPECT_EQ(connect(fd.get(), to.get(), to.length), 0);
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Everything until the end of the stream; `error` gets the errno that ended it instead, if any.
std::string ReadToEnd(int fd, int* error = nullptr, std::size_t at_most = std::string::npos) {
  std::string bytes;
  char chunk[65536];
  while (bytes.size() < at_most) {
    const ssize_t n = recv(fd, chunk, std::min(sizeof chunk, at_most - bytes.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error) *error = n < 0 ? errno : 0;
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Whether the connection was reset, by the time `bytes` were sent or when reading after them (a
// reset that comes first fails the send and is seen by it alone).
bool WasReset(int fd, const std::string& bytes, std::string* read = nullptr) {
  if (!SendAll(fd, bytes)) return errno == ECONNRESET || errno == EPIPE;
  int error = 0;
  const std::string got = ReadToEnd(fd, &error);
  if (read) *read = got;
  return error == ECONNRESET;
}

// Questions answered at once by a policy; what was asked is kept.
class PolicyQuestions : public guard::Questions {
 public:
  explicit PolicyQuestions(std::function<Verdict(const guard::Question&)> policy)
      : policy_(std::move(policy)), ready_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  int ready_fd() const override { return ready_.get(); }
  void Ask(guard::Question question) override {
    std::lock_guard lock(mutex_);
    answers_.push_back({question.connection, policy_(question)});
    asked_.push_back(question.record ? "record " + question.record->Text() : question.text.substr(0, question.text.find('\r')));
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(ready_.get(), &one, sizeof one);
  }
  std::vector<guard::Answer> TakeAnswers() override {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(ready_.get(), &count, sizeof count);
    std::lock_guard lock(mutex_);
    return std::exchange(answers_, {});
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::function<Verdict(const guard::Question&)> policy_;
  platform::UniqueFd ready_;
  std::mutex mutex_;
  std::vector<guard::Answer> answers_;
  std::vector<std::string> asked_;
};

// Blocks what names "games", and connections when `block_connections`.
Verdict GamesBlocked(const guard::Question& question, bool block_connections = false) {
  if (question.record) return block_connections ? Verdict::kBlock : Verdict::kPass;
  return question.text.find("games") == std::string::npos ? Verdict::kPass : Verdict::kBlock;
}

std::string Get(const std::string& host, const std::string& path = "/") {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

std::string Page(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Answers each request it reads (a head, and a body of its Content-Length) with a page naming its
// request line, and keeps what it received; ends when the client ends its writing.
struct PageServer {
  std::mutex mutex;
  std::string received;
  std::atomic<bool> timed_out{false};
  ~PageServer() { EXPECT_FALSE(timed_out) << "the end of a client's writing never reached the server"; }
  void operator()(int fd) {
    std::string pending;
    char chunk[4096];
    ssize_t n;
    for (; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) {
      pending.append(chunk, static_cast<std::size_t>(n));
      {
        std::lock_guard lock(mutex);
        received.append(chunk, static_cast<std::size_t>(n));
      }
      for (std::size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
        const std::size_t length_at = pending.find("Content-Length: ");
        const std::size_t body = length_at < end ? std::stoul(pending.substr(length_at + 16)) : 0;
        if (pending.size() < end + 4 + body) break;
        SendAll(fd, Page("page of " + pending.substr(0, pending.find('\r'))));
        pending.erase(0, end + 4 + body);
      }
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timed_out = true;
    shutdown(fd, SHUT_WR);
  }
  std::string Received() {
    std::lock_guard lock(mutex);
    return received;
  }
};

class GuardLoopTest : public ::testing::Test {
 protected:
  // The guard's loop on a thread of its own, in front of the origin server; each connection the
  // origin accepts runs `serve` on a thread of its own.
  void Start(std::function<Verdict(const guard::Question&)> policy, std::function<void(int)> serve) {
    questions_ = std::make_unique<PolicyQuestions>(std::move(policy));
    serve_ = std::move(serve);
    origin_listener_.reset(Listener(origin_).release());
    origin_thread_ = std::thread([this] {
      for (;;) {
        pollfd wait{origin_listener_.get(), POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0) {
          if (stopping_) return;
          continue;
        }
        const int fd = accept4(origin_listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++origin_connections_;
        const timeval limit{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        served_.emplace_back([this, fd] {
          serve_(fd);
          close(fd);
        });
      }
    });
    std::vector<platform::UniqueFd> listeners;
    listeners.push_back(Listener(guard_));
    loop_ = std::make_unique<guard::GuardLoop>(
        std::move(listeners), *questions_,
        [this](int) { return identify_ ? std::optional<guard::Redirected>({kUser, origin_}) : std::nullopt; },
        stop_.get());
    loop_thread_ = std::thread([this] { EXPECT_TRUE(loop_->Run()); });
  }

  // Waits until the origin has served every connection (through the running loop), then stops.
  void TearDown() override {
    stopping_ = true;
    if (origin_thread_.joinable()) origin_thread_.join();
    for (std::thread& thread : served_) thread.join();
    served_.clear();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(stop_.get(), &one, sizeof one);
    if (loop_thread_.joinable()) loop_thread_.join();
  }

  platform::UniqueFd Client() { return Connect(guard_); }

  std::unique_ptr<PolicyQuestions> questions_;
  std::function<void(int)> serve_;
  guard::Address origin_, guard_;
  platform::UniqueFd origin_listener_;
  platform::UniqueFd stop_{eventfd(0, EFD_CLOEXEC)};
  std::unique_ptr<guard::GuardLoop> loop_;
  std::thread loop_thread_, origin_thread_;
  std::vector<std::thread> served_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> origin_connections_{0};
  bool identify_ = true;
  // Outlives the origin's threads.
  PageServer server_;
};

TEST_F(GuardLoopTest, AllowedRequestsArriveAsSentAndEachIsJudged) {
  Start([](const guard::Question& q) { return GamesBlocked(q); }, std::ref(server_));
  platform::UniqueFd client = Client();
  const std::string requests = Get("news.test") + "POST /form HTTP/1.1\r\nHost: news.test\r\nContent-Length: 3\r\n\r\n" +
                               "abc" + Get("news.test", "/second");
  ASSERT_TRUE(SendAll(client.get(), requests));
  shutdown(client.get(), SHUT_WR);
  EXPECT_EQ(ReadToEnd(client.get()), Page("page of GET / HTTP/1.1") + Page("page of POST /form HTTP/1.1") +
                                         Page("page of GET /second HTTP/1.1"));
  EXPECT_EQ(server_.Received(), requests);
  EXPECT_EQ(questions_->asked(), (std::vector<std::string>{"record 127.0.0.1", "GET / HTTP/1.1", "GET /form HTTP/1.1",
                                                           "GET /second HTTP/1.1"}));
}

TEST_F(GuardLoopTest, ALaterBlockedRequestGetsTheAnswerAfterTheEarlierOnesWereAnswered) {
  Start([](const guard::Question& q) { return GamesBlocked(q); }, std::ref(server_));
  platform::UniqueFd client = Client();
  // Pipelined: the blocked request follows the allowed one in the same write.
  ASSERT_TRUE(SendAll(client.get(), Get("news.test") + Get("games.test") + Get("news.test", "/after")));
  EXPECT_EQ(ReadToEnd(client.get()), Page("page of GET / HTTP/1.1") + web::BlockAnswer(web::BlockReason::kBlocked));
  EXPECT_EQ(server_.Received(), Get("news.test")) << "nothing from the blocked request on";
}

TEST_F(GuardLoopTest, StoppedFirstRequestsAreAnsweredAtOnceAndReachNoServer) {
  const struct {
    Verdict verdict;
    web::BlockReason answer;
  } cases[] = {{Verdict::kBlock, web::BlockReason::kBlocked}, {Verdict::kNotRunning, web::BlockReason::kNotRunning}};
  Verdict verdict = Verdict::kBlock;
  Start([&](const guard::Question& q) { return q.record ? Verdict::kPass : verdict; }, std::ref(server_));
  for (const auto& c : cases) {
    verdict = c.verdict;
    platform::UniqueFd client = Client();
    ASSERT_TRUE(SendAll(client.get(), Get("news.test")));
    EXPECT_EQ(ReadToEnd(client.get()), web::BlockAnswer(c.answer));
  }
  EXPECT_EQ(server_.Received(), "");
}

TEST_F(GuardLoopTest, WhatIsNotAWebRequestIsResetWhenStopped) {
  bool block_connections = false;
  Start([&](const guard::Question& q) { return GamesBlocked(q, block_connections); }, std::ref(server_));
  const struct {
    const char* what;
    std::string bytes;
    bool block_connections;
  } cases[] = {
      {"a ClientHello naming a blocked site", testing_support::ClientHello("games.test"), false},
      {"a proxy's tunnel to an allowed host, then a blocked ClientHello",
       "CONNECT news.test:443 HTTP/1.1\r\nHost: news.test:443\r\n\r\n" + testing_support::ClientHello("games.test"),
       false},
      {"a connection the control program blocks", Get("news.test"), true},
  };
  for (const auto& c : cases) {
    block_connections = c.block_connections;
    platform::UniqueFd client = Client();
    std::string got;
    EXPECT_TRUE(WasReset(client.get(), c.bytes, &got)) << c.what;
    EXPECT_EQ(got.find("Blocked"), std::string::npos) << c.what;
  }
  // The allowed CONNECT went to a server (which the reset after it may have overtaken); nothing else.
  const std::string received = server_.Received();
  EXPECT_TRUE(received.empty() || received == "CONNECT news.test:443 HTTP/1.1\r\nHost: news.test:443\r\n\r\n")
      << received;
}

TEST_F(GuardLoopTest, RequestsWhoseEndCannotBeToldAreStoppedAsBlocked) {
  Start([](const guard::Question& q) { return GamesBlocked(q); }, std::ref(server_));
  platform::UniqueFd client = Client();
  // Were the length believed, the "body" would hide a request for a blocked site from the guard.
  // After an allowed request, which is answered first.
  ASSERT_TRUE(SendAll(client.get(), Get("news.test") +
                                        "POST / HTTP/1.1\r\nHost: news.test\r\nContent-Length: 4\r\n"
                                        "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + Get("games.test")));
  EXPECT_EQ(ReadToEnd(client.get()), Page("page of GET / HTTP/1.1") + web::BlockAnswer(web::BlockReason::kBlocked));
  EXPECT_EQ(server_.Received(), Get("news.test"));
}

TEST_F(GuardLoopTest, HalfClosesPassBothWays) {
  std::string after_server_end;
  std::mutex mutex;
  Start([](const guard::Question& q) { return GamesBlocked(q); }, [&](int fd) {
    // Reads the head, ends its own writing after an answer, and still reads what follows.
    ReadToEnd(fd, nullptr, Get("news.test").size());
    SendAll(fd, Page("early"));
    shutdown(fd, SHUT_WR);
    int error = 0;
    const std::string rest = ReadToEnd(fd, &error);
    EXPECT_EQ(error, 0) << "the client's end of writing reaches the server";
    std::lock_guard lock(mutex);
    after_server_end = rest;
  });
  platform::UniqueFd client = Client();
  ASSERT_TRUE(SendAll(client.get(), Get("news.test")));
  EXPECT_EQ(ReadToEnd(client.get()), Page("early")) << "the server's end reaches the client";
  ASSERT_TRUE(SendAll(client.get(), Get("news.test", "/late")));
  shutdown(client.get(), SHUT_WR);
  // The client's end reaches the server, which then ends the thread that reads.
  TearDown();
  EXPECT_EQ(after_server_end, Get("news.test", "/late"));
}

TEST_F(GuardLoopTest, LongTransfersComeThroughWholeBothWays) {
  constexpr std::size_t kSize = 24 * 1024 * 1024;
  std::string upload(kSize, '\0'), download(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i) {
    upload[i] = static_cast<char>(i * 7 + i / 4093);
    download[i] = static_cast<char>(i * 13 + i / 8191);
  }
  std::string uploaded;
  Start([](const guard::Question& q) { return GamesBlocked(q); }, [&](int fd) {
    // Answers with the download while the upload still comes in.
    std::thread writer([&] {
      SendAll(fd, download);
      shutdown(fd, SHUT_WR);
    });
    int error = 0;
    uploaded = ReadToEnd(fd, &error);
    EXPECT_EQ(error, 0);
    writer.join();
  });
  platform::UniqueFd client = Client();
  const std::string head = "PUT /up HTTP/1.1\r\nHost: news.test\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n";
  std::thread sender([&] {
    SendAll(client.get(), head + upload);
    shutdown(client.get(), SHUT_WR);
  });
  const std::string downloaded = ReadToEnd(client.get());
  sender.join();
  TearDown();
  EXPECT_TRUE(downloaded == download) << "downloaded " << downloaded.size() << " bytes";
  EXPECT_TRUE(uploaded == head + upload) << "uploaded " << uploaded.size() << " bytes";
}

TEST_F(GuardLoopTest, AConnectionWhoseOwnerCannotBeToldIsReset) {
  identify_ = false;
  Start([](const guard::Question& q) { return GamesBlocked(q); }, std::ref(server_));
  platform::UniqueFd client = Client();
  EXPECT_TRUE(WasReset(client.get(), Get("news.test")));
  EXPECT_EQ(origin_connections_, 0);
}

}  // namespace
