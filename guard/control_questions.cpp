#include "guard/control_questions.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "framework/core/find_window.h"
#include "platform/machine_root.h"
#include "protocol/connection_record.h"
#include "protocol/exchange.h"
#include "protocol/wire.h"

namespace guard {
namespace {

constexpr auto kLookAgain = std::chrono::milliseconds(100);

std::atomic<std::int32_t> request_counter{0};

// Positive and never 0, as the text form's request numbers must be.
std::int32_t NextRequestNumber() {
  std::int32_t number = ++request_counter;
  while (number <= 0) {
    request_counter = 0;
    number = ++request_counter;
  }
  return number;
}

Verdict VerdictOf(protocol::ExchangeOutcome outcome) {
  switch (outcome) {
    case protocol::ExchangeOutcome::kAllowed:
      return Verdict::kPass;
    case protocol::ExchangeOutcome::kBlocked:
      return Verdict::kBlock;
    default:
      // A refusal of a request the guard read as the layer reads it, a time-out, a control program
      // that went away: nobody judged it, and nothing passes unjudged.
      return Verdict::kNotRunning;
  }
}

// The exchange of `question` with the control program's `window`, under the guard's process id and
// a request number of its own.
protocol::ExchangeRequest RequestFor(const Question& question, framework::HWND window) {
  protocol::ExchangeRequest request;
  request.window = window;
  request.timeout_ms = kVerdictWaitMs;
  request.wait_while_asking = true;
  const auto pid = static_cast<std::uint32_t>(getpid());
  if (question.record) {
    // The program is not known here: reading another user's /proc/PID/fd would take a
    // capability the guard does not have.
    request.record = protocol::ConnectionRecord::Make("", question.record->Text(), question.record->port(), pid,
                                                      NextRequestNumber());
  } else {
    request.pid_text = std::to_string(pid);
    request.request_number = NextRequestNumber();
    request.text = question.text;
  }
  return request;
}

}  // namespace

ControlQuestions::ControlQuestions(std::filesystem::path run_base, int daemon_fd)
    : run_base_(std::move(run_base)), daemon_fd_(daemon_fd), ready_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  for (int i = 0; i < kQuestionThreads; ++i) threads_.emplace_back([this] { Serve(); });
}

ControlQuestions::~ControlQuestions() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ControlQuestions::Ask(Question question) {
  std::optional<protocol::Exchange> started;
  try {
    started = StartAtOnce(question);
  } catch (const std::exception&) {
    // Asked again by the pool, which tells the answer.
  }
  if (started && started->Over()) return Tell(question.connection, VerdictOf(started->result().outcome));
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back({std::move(question), std::move(started)});
  }
  work_.notify_one();
}

std::optional<protocol::Exchange> ControlQuestions::StartAtOnce(const Question& question) {
  {
    // A user whose control program is being waited for: the pool waits.
    std::lock_guard lock(mutex_);
    if (missing_.contains(question.user)) return std::nullopt;
  }
  platform::SessionOnThisThread session(run_base_, question.user);
  const framework::HWND window = framework::FindWindow(protocol::kWindowTitle);
  if (window == 0) return std::nullopt;
  protocol::Exchange exchange = protocol::Exchange::Start(RequestFor(question, window), kAcceptAtOnceMs);
  exchange.Wait(0);
  return exchange;
}

void ControlQuestions::Tell(std::uint64_t connection, Verdict verdict) {
  {
    std::lock_guard lock(mutex_);
    answers_.push_back({connection, verdict});
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(ready_.get(), &one, sizeof one);
}

std::vector<Answer> ControlQuestions::TakeAnswers() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(ready_.get(), &count, sizeof count);
  std::lock_guard lock(mutex_);
  return std::exchange(answers_, {});
}

// The oldest question whose user has a thread to spare.
std::optional<ControlQuestions::Work> ControlQuestions::Take() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return std::nullopt;
    const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                                 [&](const Work& w) { return busy_[w.question.user] < kThreadsPerUser; });
    if (it != waiting_.end()) {
      Work work = std::move(*it);
      waiting_.erase(it);
      ++busy_[work.question.user];
      return work;
    }
    work_.wait(lock);
  }
}

void ControlQuestions::Serve() {
  while (std::optional<Work> work = Take()) {
    const Question& question = work->question;
    Verdict verdict = Verdict::kNotRunning;
    try {
      if (work->started) {
        // Finished under the session it was started in.
        platform::SessionOnThisThread session(run_base_, question.user);
        work->started->Wait(platform::kInfinite);
        verdict = VerdictOf(work->started->result().outcome);
      } else {
        verdict = AskOne(question);
      }
    } catch (const std::exception&) {
      // Out of memory, a session folder no longer trusted and the like: unjudged, so not passed.
    }
    {
      std::lock_guard lock(mutex_);
      if (--busy_[question.user] == 0) busy_.erase(question.user);
    }
    // No other thread is woken: a question that waited for this user's threads is taken by this
    // one as it looks for work again (waking every thread here cost each answer a round of
    // context switches).
    Tell(question.connection, verdict);
  }
}

Verdict ControlQuestions::AskOne(const Question& question) {
  // The user's session folder, its chain of trust and the control program's window, looked at
  // again until it comes up or the grace is over.
  std::optional<platform::SessionOnThisThread> session;
  framework::HWND window = 0;
  for (;;) {
    try {
      session.emplace(run_base_, question.user);
      window = framework::FindWindow(protocol::kWindowTitle);
    } catch (const std::exception&) {
      session.reset();
      window = 0;
    }
    if (window != 0) break;
    session.reset();
    if (!StillWaiting(question.user)) return Verdict::kNotRunning;
    std::this_thread::sleep_for(kLookAgain);
  }
  {
    std::lock_guard lock(mutex_);
    missing_.erase(question.user);
  }
  return VerdictOf(protocol::RunExchange(RequestFor(question, window)).outcome);
}

bool ControlQuestions::StillWaiting(uid_t user) {
  const Clock::time_point now = Clock::now();
  bool tell = false;
  bool waiting = false;
  {
    std::lock_guard lock(mutex_);
    auto [it, first] = missing_.try_emplace(user, Missing{now, now, now});
    Missing& missing = it->second;
    // Questions after a quiet while are the start of a session again: they wait once more.
    if (!first && now - missing.last >= kInstanceGrace) missing.since = now;
    // Told again after each grace: the service may have been restarting the program meanwhile.
    tell = first || now - missing.told >= kInstanceGrace;
    if (tell) missing.told = now;
    missing.last = now;
    waiting = now - missing.since < kInstanceGrace;
  }
  if (tell && daemon_fd_ >= 0) {
    const std::string line = std::to_string(user) + "\n";
    [[maybe_unused]] const ssize_t sent = send(daemon_fd_, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  return waiting;
}

}  // namespace guard
