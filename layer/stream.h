#pragma once
// One TCP stream of the host program as the layer watches it: every request in its bytes is
// judged before its bytes leave (web/request_reader.h), and its verdict takes effect on the stream.
//
// Bytes of the program reach the server only up to the first unit (request head, ClientHello,
// news line) not yet allowed: an unfinished unit is kept by the layer (the call returns as if it
// had been written) until the program writes the rest; a unit's question is asked first. On a
// blocking socket the call waits for the verdict (within the layer's limits); on a non-blocking
// socket it waits at most kNonBlockingWaitMs, and then returns as if it had written everything:
// a thread of the layer finishes the question and then sends what was kept, or ends the stream.
// Meanwhile further writes of the program are kept in order behind it (up to kMaxKept bytes; then
// EAGAIN).
//
// Verdicts:
//   allowed         the bytes go on; the question is asked again at the first write after
//                   kAskAgainAfter (a TLS connection or a kept-alive one allowed by an override
//                   that has since ended is then stopped: every request of a kept-alive stream is
//                   judged anyway, a TLS stream shows the layer nothing more to judge).
//   blocked         an HTTP request gets the block answer in place of the server's (stream_end.h);
//                   TLS, news and other streams are reset. The bytes before the unit went out.
//   no control      loopback destinations go on when what the unit names is the loopback itself
//                   (or names no host), and everything when the administrator set
//                   LAYER_FAIL_OPEN; otherwise as blocked, with the "not running" page.
//   refused unit    (one a server could read otherwise) as blocked.
// After the end the program's writes on the stream are taken and dropped (answered) or fail
// with ECONNRESET (reset).
//
// Thread-safe: any thread of the program may write; the layer's thread works on the stream while
// it owns the judging.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "layer/ask_control.h"
#include "web/request_reader.h"

namespace layer {

using web::Destination;
using web::Question;
using web::RequestReader;

inline constexpr std::size_t kMaxKept = 1 << 20;
inline constexpr auto kAskAgainAfter = std::chrono::seconds(60);

// A write call of the program, as the layer sees it.
class ProgramWrite {
 public:
  virtual ~ProgramWrite() = default;
  virtual std::size_t Length() const = 0;
  // The first `n` bytes.
  virtual std::string Gather(std::size_t n) const = 0;
  // The program's own call, unchanged.
  virtual ssize_t Real() const = 0;
  // Flags for sending the program's bytes (its send flags; 0 for write).
  virtual int Flags() const = 0;
};

// Where a stream goes and what the layer knows of it at its start.
struct StreamStart {
  Destination destination;
  bool loopback = false;
  // A question about the connection still open (the record form on a non-blocking connect):
  // nothing goes out before it is answered.
  std::optional<Asking> connection;
};

// Bytes the kernel took on the TCP socket `fd` so far (0 when it cannot say).
std::uint64_t BytesWritten(int fd);

class Stream : public std::enable_shared_from_this<Stream> {
 public:
  // `written`: bytes the socket carried before the layer met it (one connected behind its back).
  Stream(StreamStart start, std::uint64_t written);
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The program writes on `fd`; what its call returns (errno set with -1).
  ssize_t Write(int fd, const ProgramWrite& call, bool nonblocking);
  // The program flushes bytes that the layer sees only now (a FILE*'s buffer at fflush): judged
  // like a blocking write and sent by the layer. False when the stream stopped them (errno set).
  bool Flush(int fd, std::string_view bytes);
  // Hands an unanswered question about the connection (StreamStart) to a thread of the layer.
  void FinishConnectionLater(int fd);
  // The connection was refused after it opened (one connected behind the layer's back): reset.
  void Refuse(int fd);
  // Whether reads on the stream must wait: the layer is putting its answer in place.
  bool Ending() const { return ending_.load(std::memory_order_acquire); }
  // Whether any stream is being ended right now (one atomic load).
  static bool AnyEnding();
  // The program closed its last known descriptor of the stream.
  void Closed();

 private:
  enum class End { kOpen, kAnswered, kReset };
  enum class Waiting { kProgramBlocking, kProgramNonBlocking, kLayer };
  struct Stop {
    std::uint64_t at;  // stream offset of the unit stopped
    bool answer;       // an HTTP request: answered with a page
    bool not_running;  // no control program
  };
  struct Pending {
    std::uint64_t at;
    std::optional<Question> question;  // none: the question about the connection
    Asking asking;
  };
  struct Progress {
    ssize_t result;
    int error;
  };
  struct Decision {
    bool allowed = false;
    bool not_running = false;
    std::optional<Asking> open;  // not answered within the bound
  };

  // Reads `data` (the bytes after those kept) and sends what may go; under `mutex_`, not judging.
  Progress Advance(int fd, std::string_view data, Waiting waiting);
  Decision Decide(const Question& question, bool bounded);
  Decision DecideAnswer(const std::optional<Question>& question, Answer answer) const;
  bool Allowed(std::uint64_t at) const;
  void Remember(std::uint64_t at, std::uint64_t end, const Question& question);
  // Sends the first `length` bytes of kept_ + data; how many went (-1: none, errno set).
  ssize_t Send(int fd, std::string_view data, std::size_t length, Waiting waiting);
  void EndStream(int fd, const Stop& stop);
  // Bytes that left the socket without passing the layer (FILE* buffers flushed inside the C
  // library): a stream not judged any more.
  bool UnseenBytesWent(int fd) const;
  // Leaves the question to a thread of the layer, which then calls Conclude on a descriptor of
  // its own for the stream.
  void HandOver(int fd, Pending pending);
  // The question answered: sends what was kept and queued, or ends the stream; under `mutex_`.
  void Conclude(int fd, const Pending& pending);

  const Destination destination_;
  const bool loopback_;
  const std::uint64_t written_before_;
  // The stream's reading and sending; while judging_, only the layer's thread uses them.
  std::mutex mutex_;
  RequestReader reader_;
  std::uint64_t sent_ = 0;
  std::string kept_;  // read by reader_, not sent: the bytes [sent_, sent_ + kept_.size())
  int flags_ = 0;     // of the program's write being sent
  End end_ = End::kOpen;
  std::atomic<bool> ending_{false};
  // Units allowed ahead of what was sent (a write the kernel took only in part comes again).
  struct Allowance {
    std::uint64_t at, end;
  };
  std::deque<Allowance> allowed_;
  std::optional<Question> standing_;  // the last question allowed
  std::chrono::steady_clock::time_point judged_at_;
  std::optional<Asking> connection_;  // StreamStart's question, until handed over

  // What the program writes while the layer's thread judges.
  std::mutex queue_mutex_;
  std::condition_variable judged_;
  bool judging_ = false;
  bool closed_ = false;
  std::string queued_;
};

}  // namespace layer
