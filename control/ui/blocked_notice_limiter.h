#pragma once
// At most one notice a site a minute: a page of a blocked site asks again and again (its pictures,
// its scripts, the browser's retries), and each asking is a blocked request.
//
// Threads: thread-safe (verdict workers and the window's thread decide at once).
#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace control {

inline constexpr std::chrono::seconds kBlockedNoticeInterval{60};

class BlockedNoticeLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // Whether a notice for `site` may go at `now`: none went for it in the kBlockedNoticeInterval
  // before. When it may, `now` counts as its last notice.
  bool Allow(const std::string& site, Clock::time_point now);

 private:
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> last_;  // sites noticed within the interval
};

}  // namespace control
