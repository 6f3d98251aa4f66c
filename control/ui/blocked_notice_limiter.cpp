#include "control/ui/blocked_notice_limiter.h"

namespace control {

bool BlockedNoticeLimiter::Allow(const std::string& site, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Sites whose interval has passed are forgotten, so the table holds a minute's sites at most.
  std::erase_if(last_, [now](const auto& entry) { return now - entry.second >= kBlockedNoticeInterval; });
  return last_.emplace(site, now).second;
}

}  // namespace control
