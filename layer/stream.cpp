/*
 * Carries a program's writes on one TCP stream through a RequestReader, which splits them into
 * units and raises questions to judge; bytes go out only up to the first unit that is refused,
 * awaiting an answer or held. Bytes read past that point wait in kept_, and allowed questions are
 * remembered by stream offset so they can be asked again after kAskAgainAfter. When an answer is
 * not ready, HandOver moves the wait to a detached thread on a duplicate descriptor. While
 * judging_ is set, writes wait or queue in queued_ under queue_mutex_, and Conclude sends them on.
 * A stopped stream is answered in place or reset.
 */
#include "layer/stream.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "layer/layer_guard.h"
#include "layer/layer_process.h"
#include "layer/own_descriptors.h"
#include "layer/real_calls.h"
#include "layer/stream_end.h"
#include "layer/time_scale.h"
#include "web/block_answer.h"

namespace layer {
namespace {

using Clock = std::chrono::steady_clock;

// The most of one write call the layer reads at a time (a longer call is taken in part, as a
// socket may).
constexpr std::size_t kMaxGather = 256 * 1024;
// How long the layer's thread waits for a socket to take what it sends.
constexpr int kSendWaitMs = 60000;

// Whether a question's host is the loopback itself (or the question names none).
bool NamesLoopback(const std::string& host) {
  return host.empty() || host == "localhost" || host.ends_with(".localhost") || host.starts_with("127.") ||
         host == "[::1]";
}

// Advances `reader` over bytes that went out, as they were read before (pure reading).
void Replay(RequestReader& reader, std::string_view bytes) {
  // Stops at a refusal, as those bytes were never passed.
  while (!bytes.empty()) {
    RequestReader::Step step = reader.Next(bytes);
    if (step.kind == RequestReader::Step::Kind::kRefuse) return;
    bytes.remove_prefix(step.length);
  }
}

// Streams being ended right now, across the process.
std::atomic<int> ending_streams{0};

// Everything the program wrote on `fd` so far, as the kernel counts it (data bytes sent, less
// those sent again, and those not sent yet); nothing when the kernel cannot say.
std::optional<std::uint64_t> KernelWritten(int fd) {
  // Example: 10,000 bytes sent, 1,000 of them retransmitted and 500 not yet sent gives 9,500. The
  // length check rejects a shorter tcp_info without the retransmit field.
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_retrans) + sizeof info.tcpi_bytes_retrans)
    return std::nullopt;
  return info.tcpi_bytes_sent - info.tcpi_bytes_retrans + info.tcpi_notsent_bytes;
}

}  // namespace

// 0 when the kernel cannot say.
std::uint64_t BytesWritten(int fd) { return KernelWritten(fd).value_or(0); }

bool Stream::AnyEnding() { return ending_streams.load(std::memory_order_acquire) > 0; }

Stream::Stream(StreamStart start, std::uint64_t written)
    : destination_(start.destination),
      loopback_(start.loopback),
      written_before_(written),
      reader_(start.destination),
      judged_at_(Clock::now()),
      connection_(std::move(start.connection)) {
  // Set while a connection's own answer is still awaited, so writes wait or queue until
  // FinishConnectionLater's thread concludes.
  judging_ = connection_.has_value();
}

ssize_t Stream::Write(int fd, const ProgramWrite& call, bool nonblocking) {
  {
    std::unique_lock queue_lock(queue_mutex_);
    // A blocking call waits for the layer's thread; a non-blocking one is kept behind its work.
    if (!nonblocking) judged_.wait(queue_lock, [this] { return !judging_; });
    // Still judging here means a non-blocking call: up to kMaxKept bytes queue and count as taken,
    // and a full queue gives EAGAIN. With room for 100 bytes, a 300-byte write queues 100 and
    // returns 100.
    if (judging_) {
      if (queued_.size() >= kMaxKept) {
        errno = EAGAIN;
        return -1;
      }
      std::size_t take = std::min(call.Length(), kMaxKept - queued_.size());
      queued_ += call.Gather(take);
      return static_cast<ssize_t>(take);
    }
  }
  std::lock_guard lock(mutex_);
  // An answered stream swallows further writes and reports them written in full.
  if (end_ == End::kAnswered) return static_cast<ssize_t>(call.Length());
  if (end_ == End::kReset) {
    errno = ECONNRESET;
    return -1;
  }
  const bool ask_again = standing_ && Clock::now() - judged_at_ >= Scaled(kAskAgainAfter);
  // The direct path needs nothing kept, no re-ask due and the reader sure the whole write needs no
  // judging; the reader then skips what the real call took.
  if (kept_.empty() && !ask_again && reader_.PassAhead() >= call.Length()) {
    ssize_t n = call.Real();
    if (n > 0) {
      reader_.Pass(static_cast<std::uint64_t>(n));
      sent_ += static_cast<std::uint64_t>(n);
    }
    return n;
  }
  flags_ = call.Flags();
  // At most kMaxGather bytes are judged per call; the count returned tells the program how much
  // was taken.
  const std::string data = call.Gather(std::min(call.Length(), kMaxGather));
  Progress progress = Advance(fd, data, nonblocking ? Waiting::kProgramNonBlocking : Waiting::kProgramBlocking);
  if (progress.result < 0) errno = progress.error;
  return progress.result;
}

// Waits out any judging, then sends `bytes` in kMaxGather pieces, all as a blocking program write.
// It stops the stream first when the kernel counts bytes the layer never saw.
bool Stream::Flush(int fd, std::string_view bytes) {
  {
    std::unique_lock queue_lock(queue_mutex_);
    judged_.wait(queue_lock, [this] { return !judging_; });
  }
  std::lock_guard lock(mutex_);
  if (end_ == End::kOpen && UnseenBytesWent(fd)) {
    DebugLine("bytes left the stream unseen (a buffered FILE*): stopped");
    EndStream(fd, {sent_, false, false});
  }
  if (end_ == End::kAnswered) return true;
  if (end_ == End::kReset) {
    errno = ECONNRESET;
    return false;
  }
  flags_ = 0;
  std::size_t done = 0;
  while (done < bytes.size() && end_ == End::kOpen) {
    Progress progress = Advance(fd, bytes.substr(done, kMaxGather), Waiting::kProgramBlocking);
    if (progress.result < 0) {
      errno = progress.error;
      return false;
    }
    done += static_cast<std::size_t>(progress.result);
  }
  if (end_ == End::kReset) errno = ECONNRESET;
  return end_ != End::kReset;
}

bool Stream::UnseenBytesWent(int fd) const {
  std::optional<std::uint64_t> written = KernelWritten(fd);
  // Example: 200 written before the stream, 1,000 sent through it, a kernel count of 1,300: 100
  // bytes went another way.
  return written && *written > written_before_ + sent_;
}

// Reads on a copy of the reader, so a failed or partial send can restore `before`. Returns the
// whole data size when all that may go went, or -1 with an error.
Stream::Progress Stream::Advance(int fd, std::string_view data, Waiting waiting) {
  const bool bounded = waiting == Waiting::kProgramNonBlocking;
  const RequestReader before = reader_;
  RequestReader trial = reader_;
  std::size_t consumed = 0;
  std::optional<Stop> stop;
  std::optional<Pending> pending;
  std::optional<std::uint64_t> held_at;

  // The stream's last question once more, when it is due (an override that allowed it may have
  // ended), before anything else goes.
  if (standing_ && Clock::now() - judged_at_ >= Scaled(kAskAgainAfter)) {
    const Question question = *standing_;
    Decision decision = Decide(question, bounded);
    if (decision.open) {
      pending = Pending{sent_, question, std::move(*decision.open)};
    } else if (!decision.allowed) {
      stop = Stop{sent_, question.subject == Question::Subject::kWebRequest, decision.not_running};
    } else {
      judged_at_ = Clock::now();
    }
  }
  while (!stop && !pending && consumed < data.size()) {
    RequestReader::Step step = trial.Next(data.substr(consumed));
    if (step.kind == RequestReader::Step::Kind::kRefuse) {
      DebugLine("a request that cannot be judged: stopped");
      stop = Stop{step.unit_start, step.http, false};
      break;
    }
    consumed += step.length;
    // A held unit is sent only up to its start and the rest is kept until more bytes arrive.
    if (step.kind == RequestReader::Step::Kind::kHold) {
      held_at = step.unit_start;
      break;
    }
    if (step.kind != RequestReader::Step::Kind::kAsk || Allowed(step.unit_start)) continue;
    Decision decision = Decide(*step.question, bounded);
    if (decision.open) {
      pending = Pending{step.unit_start, *step.question, std::move(*decision.open)};
      break;
    }
    if (!decision.allowed) {
      stop = Stop{step.unit_start, step.question->subject == Question::Subject::kWebRequest, decision.not_running};
      break;
    }
    Remember(step.unit_start, trial.position(), *step.question);
  }

  // Example: sent_ 1,000 and a pending question at offset 1,400: 400 bytes go now, first from
  // kept_, then from data.
  const std::uint64_t limit = stop ? stop->at : pending ? pending->at : held_at ? *held_at : trial.position();
  const std::size_t length = limit > sent_ ? static_cast<std::size_t>(limit - sent_) : 0;
  const ssize_t went = length > 0 ? Send(fd, data, length, waiting) : 0;
  // Saved before EndStream, whose work may change errno.
  const int send_error = errno;
  if (stop) {
    EndStream(fd, *stop);
    // An answered stream reports the whole write taken; a reset one fails with ECONNRESET.
    if (end_ == End::kAnswered) return {static_cast<ssize_t>(data.size()), 0};
    return {-1, ECONNRESET};
  }
  if (went < 0) {
    reader_ = before;
    return {-1, send_error};
  }
  const std::size_t kept_before = kept_.size();
  if (static_cast<std::size_t>(went) < length) {
    // The socket took part of it: the program writes the rest again, and the reading follows
    // what went (the questions already allowed are remembered).
    sent_ += static_cast<std::uint64_t>(went);
    // The socket took less than the kept bytes, so none of this call's data went: the rest of
    // kept_ stays and the call fails with EAGAIN.
    if (static_cast<std::size_t>(went) < kept_before) {
      kept_.erase(0, static_cast<std::size_t>(went));
      reader_ = before;
      return {-1, EAGAIN};
    }
    // Example: 50 kept, 200 of 400 allowed went: 150 bytes of this data went, the reader replays
    // them and the call returns 150.
    const std::size_t of_data = static_cast<std::size_t>(went) - kept_before;
    kept_.clear();
    reader_ = before;
    Replay(reader_, data.substr(0, of_data));
    if (of_data == 0) return {-1, EAGAIN};
    return {static_cast<ssize_t>(of_data), 0};
  }
  // Everything that may go went; what was read beyond it is kept.
  std::string rest = kept_.substr(std::min(length, kept_before));
  // Kept bytes past the limit, then this call's bytes from past the limit up to where reading
  // stopped; bytes after `consumed` are not kept here.
  rest.append(data.substr(length > kept_before ? length - kept_before : 0, consumed - (length > kept_before ? length - kept_before : 0)));
  kept_ = std::move(rest);
  sent_ += length;
  reader_ = trial;
  while (!allowed_.empty() && allowed_.front().end <= sent_) allowed_.pop_front();
  if (pending) {
    {
      std::lock_guard queue_lock(queue_mutex_);
      // The bytes after the pending question are queued and judging_ is set before HandOver, so
      // later writes wait; the whole call counts as taken.
      queued_.assign(data.substr(consumed));
      judging_ = true;
    }
    HandOver(fd, std::move(*pending));
  }
  return {static_cast<ssize_t>(data.size()), 0};
}

// An answer not yet ready returns with only `open` set; `allowed` and `not_running` then carry
// nothing.
Stream::Decision Stream::Decide(const Question& question, bool bounded) {
  Asking asking = Asking::AboutText(question.text, bounded);
  if (!asking.Answered()) {
    Decision open;
    open.open = std::move(asking);
    return open;
  }
  return DecideAnswer(question, asking.answer());
}

Stream::Decision Stream::DecideAnswer(const std::optional<Question>& question, Answer answer) const {
  Decision decision;
  switch (answer) {
    case Answer::kPass:
      decision.allowed = true;
      break;
    case Answer::kBlock:
      break;
    case Answer::kNoControl: {
      // A connection still opens (so that its page can be shown); a loopback destination passes
      // when what goes through it names the loopback itself, not a host a local proxy would reach.
      bool fail_open = false;
      try {
        fail_open = FailOpen();
      } catch (...) {
      }
      // Without a question (the connection itself) it always passes. Example: a loopback
      // destination whose host is "localhost" passes; one whose host is "example.com", reached
      // through a local proxy, stops as not running.
      decision.allowed = !question || fail_open || (loopback_ && NamesLoopback(question->host));
      decision.not_running = !decision.allowed;
      break;
    }
  }
  return decision;
}

bool Stream::Allowed(std::uint64_t at) const {
  return std::any_of(allowed_.begin(), allowed_.end(), [at](const Allowance& a) { return a.at == at; });
}

void Stream::Remember(std::uint64_t at, std::uint64_t end, const Question& question) {
  allowed_.push_back({at, end});
  standing_ = question;
  judged_at_ = Clock::now();
}

// Sends kept_'s first bytes, then data's, skipping `done` bytes over both parts after a partial
// send. A non-blocking program call tries once; others wait up to kSendWaitMs for room on EAGAIN
// and retry on EINTR. Returns what went, or -1 only when nothing went.
ssize_t Stream::Send(int fd, std::string_view data, std::size_t length, Waiting waiting) {
  const std::size_t from_kept = std::min(length, kept_.size());
  iovec parts[2] = {{kept_.data(), from_kept},
                    {const_cast<char*>(data.data()), length - from_kept}};
  // The layer's own thread must not raise SIGPIPE in the program.
  const int flags = waiting == Waiting::kLayer ? MSG_NOSIGNAL : flags_;
  std::size_t done = 0;
  for (;;) {
    msghdr message{};
    iovec rest[2];
    int count = 0;
    std::size_t skip = done;
    for (const iovec& part : parts) {
      if (skip >= part.iov_len) {
        skip -= part.iov_len;
        continue;
      }
      rest[count++] = {static_cast<char*>(part.iov_base) + skip, part.iov_len - skip};
      skip = 0;
    }
    message.msg_iov = rest;
    message.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n = Real().sendmsg(fd, &message, flags);
    if (n > 0) done += static_cast<std::size_t>(n);
    if (done == length || waiting == Waiting::kProgramNonBlocking) break;
    if (n < 0 && errno == EAGAIN) {
      pollfd writable{fd, POLLOUT, 0};
      if (poll(&writable, 1, kSendWaitMs) <= 0) break;
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  return done > 0 || length == 0 ? static_cast<ssize_t>(done) : -1;
}

void Stream::EndStream(int fd, const Stop& stop) {
  const web::BlockReason reason = stop.not_running ? web::BlockReason::kNotRunning : web::BlockReason::kBlocked;
  DebugLine(std::string(stop.answer ? "answered" : "reset") +
            (stop.not_running ? " (no control program)" : " (blocked)") + " at offset " + std::to_string(stop.at));
  // The process-wide count and ending_ stay raised while the answer or reset is written, so
  // AnyEnding reports a stream being ended.
  ending_streams.fetch_add(1, std::memory_order_acq_rel);
  ending_.store(true, std::memory_order_release);
  end_ = stop.answer && AnswerInPlace(fd, web::BlockAnswer(reason)) ? End::kAnswered : End::kReset;
  if (end_ == End::kReset && !stop.answer) ResetInPlace(fd);
  ending_.store(false, std::memory_order_release);
  ending_streams.fetch_sub(1, std::memory_order_acq_rel);
  kept_.clear();
  std::lock_guard queue_lock(queue_mutex_);
  queued_.clear();
}

void Stream::FinishConnectionLater(int fd) {
  std::lock_guard lock(mutex_);
  if (!connection_) return;
  // Turns the connection's open answer into pending work at offset 0 without a question;
  // DecideAnswer then allows it unless the answer is a block.
  Pending pending{0, std::nullopt, std::move(*connection_)};
  connection_.reset();
  HandOver(fd, std::move(pending));
}

void Stream::Refuse(int fd) {
  std::lock_guard lock(mutex_);
  DebugLine("connection refused");
  EndStream(fd, {0, false, false});
}

void Stream::Closed() {
  std::lock_guard queue_lock(queue_mutex_);
  closed_ = true;
}

void Stream::HandOver(int fd, Pending pending) {
  // The thread works on its own duplicate above the host's numbers, so the host closing `fd`
  // meanwhile does not pull the socket from under it.
  const int own = AdoptOwn(Real().fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (own >= 0) {
    try {
      // shared_from_this keeps the Stream alive; the Guard lets the thread's socket calls pass
      // through; mutex_ is taken only after the answer arrives.
      std::thread([self = shared_from_this(), own, work = std::move(pending)]() mutable {
        Guard guard;
        work.asking.Finish();
        {
          std::lock_guard lock(self->mutex_);
          self->Conclude(own, work);
        }
        CloseOwn(own);
      }).detach();
      return;
    } catch (const std::exception&) {
      // A thread that cannot start throws; the duplicate is closed and the wait happens on the
      // caller's thread.
      CloseOwn(own);
    }
  }
  // No descriptor or thread to spare: the caller waits after all.
  pending.asking.Finish();
  Conclude(fd, pending);
}

// A refusal ends the stream at the pending offset. An allowance remembers the question up to all
// bytes read so far, then sends kept bytes and queued writes in turns until none are left or the
// stream ends. judging_ is cleared on every path, which wakes waiting writers.
void Stream::Conclude(int fd, const Pending& pending) {
  const Decision decision = DecideAnswer(pending.question, pending.asking.answer());
  bool closed;
  {
    std::lock_guard queue_lock(queue_mutex_);
    closed = closed_;
  }
  if (!decision.allowed) {
    EndStream(fd, {pending.at, pending.question && pending.question->subject == Question::Subject::kWebRequest,
                   decision.not_running});
  } else if (!closed) {
    if (pending.question) Remember(pending.at, sent_ + kept_.size(), *pending.question);
    std::string more;
    for (;;) {
      // The first pass, with `more` empty, sends only kept bytes; later passes take queued writes,
      // with queue_mutex_ held only around the swap.
      Progress progress = Advance(fd, more, Waiting::kLayer);
      if (progress.result < 0 && end_ == End::kOpen) {
        DebugLine("the kept bytes could not be sent: reset");
        // The program already saw its writes accepted, so bytes that cannot follow leave the
        // stream reset.
        end_ = End::kReset;
        ResetInPlace(fd);
      }
      if (end_ != End::kOpen) break;
      std::lock_guard queue_lock(queue_mutex_);
      if (queued_.empty() || closed_) {
        judging_ = false;
        judged_.notify_all();
        return;
      }
      more.swap(queued_);
      queued_.clear();
    }
  }
  std::lock_guard queue_lock(queue_mutex_);
  queued_.clear();
  judging_ = false;
  judged_.notify_all();
}

}  // namespace layer
