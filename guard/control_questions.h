#pragma once
// Asking the control program of a connection's user, by the layer protocol and as the layer asks
// it (protocol/exchange.h): the record form for the connection (IPv4 destinations, as the layer
// asks at connect), the text form for each request, under the guard's own process id and request
// numbers. The control program is the one the service runs for that user, in the user's session
// folder under the run base (platform::SessionOnThisThread checks its chain of trust), and only
// one that answers as the service's user is believed.
//
// Most questions are answered at once (the control program's verdict cache): Ask sends the
// question on the caller's thread, waiting at most kAcceptAtOnceMs for the control program to take
// it, and when the verdict is there already (its window's thread signals such a verdict before it
// answers the send), it is the answer. Handing every question to another thread and its answer
// back cost two wake-ups of sleeping threads per question, several times the exchange itself.
//
// The rest blocks: the named event is waited for in shared memory, which no descriptor can
// announce to an epoll loop, and the control program may take long (a service query, the
// blocked-site dialog). So a small fixed pool of threads finishes those exchanges (and makes the
// ones whose control program is not found yet) and hands each answer to the guard's loop through
// an eventfd. One user's questions hold at most kThreadsPerUser of the threads at once, so another
// user's go on while one user's wait.
//
// A user without a running control program: the service is told (a line with the uid on the
// descriptor it gave the guard), which starts it for a filtered user, and questions wait for it up
// to kInstanceGrace counted from the first miss (so only the start of a session waits, or the
// first questions after a quiet while), then get kNotRunning. Every failure of an exchange (no window, a refusal, a time-out) is kNotRunning too:
// the guard fails closed.
//
// Ask and TakeAnswers may be called from any thread; answers come in any order, also those of
// questions answered at once (through the eventfd like the others).
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "guard/destination.h"
#include "platform/unique_fd.h"
#include "protocol/exchange.h"

namespace guard {

enum class Verdict { kPass, kBlock, kNotRunning };

struct Question {
  std::uint64_t connection = 0;  // the caller's name for whom the answer is
  uid_t user = 0;
  std::optional<Address> record;  // record form: the connection's IPv4 destination
  std::string text;               // text form: the request text
};

struct Answer {
  std::uint64_t connection = 0;
  Verdict verdict = Verdict::kNotRunning;
};

// Where the guard's loop sends its questions and takes the answers from.
class Questions {
 public:
  virtual ~Questions() = default;
  // Readable while answers wait to be taken.
  virtual int ready_fd() const = 0;
  virtual void Ask(Question question) = 0;
  virtual std::vector<Answer> TakeAnswers() = 0;
};

inline constexpr int kQuestionThreads = 8;
inline constexpr std::uint32_t kAcceptAtOnceMs = 5;
inline constexpr int kThreadsPerUser = 6;
inline constexpr std::chrono::milliseconds kInstanceGrace{5000};
// Each wait for a verdict, as long as the layer waits.
inline constexpr std::uint32_t kVerdictWaitMs = 130000;

class ControlQuestions : public Questions {
 public:
  // `daemon_fd`: where the service hears of users without a control program (-1: nowhere).
  ControlQuestions(std::filesystem::path run_base, int daemon_fd);
  // Waits for the exchanges in progress (each ends within its time-out).
  ~ControlQuestions() override;
  ControlQuestions(const ControlQuestions&) = delete;
  ControlQuestions& operator=(const ControlQuestions&) = delete;

  int ready_fd() const override { return ready_.get(); }
  void Ask(Question question) override;
  std::vector<Answer> TakeAnswers() override;

 private:
  using Clock = std::chrono::steady_clock;
  // A user whose control program was not found: since when, when the service was last told, and
  // when a question last looked.
  struct Missing {
    Clock::time_point since;
    Clock::time_point told;
    Clock::time_point last;
  };

  // A question for the pool, with its exchange when the asking thread started it already.
  struct Work {
    Question question;
    std::optional<protocol::Exchange> started;
  };

  void Serve();
  std::optional<Work> Take();
  // Sends `question` when its user's control program is known; nothing when it was not sent.
  std::optional<protocol::Exchange> StartAtOnce(const Question& question);
  Verdict AskOne(const Question& question);
  void Tell(std::uint64_t connection, Verdict verdict);
  // Whether to go on waiting for `user`'s control program; tells the service on a first miss.
  bool StillWaiting(uid_t user);

  const std::filesystem::path run_base_;
  const int daemon_fd_;
  platform::UniqueFd ready_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Work> waiting_;
  std::map<uid_t, int> busy_;  // threads at work per user
  std::vector<Answer> answers_;
  std::map<uid_t, Missing> missing_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace guard
