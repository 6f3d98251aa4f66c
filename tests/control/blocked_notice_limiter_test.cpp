/*
 * Drives Allow with explicit times, so the per-site one-minute limit is checked without any real
 * waiting.
 */
#include "control/ui/blocked_notice_limiter.h"

#include <gtest/gtest.h>

namespace control {
namespace {

using namespace std::chrono_literals;

TEST(BlockedNoticeLimiter, OneNoticeASiteAMinute) {
  BlockedNoticeLimiter limiter;
  const auto start = BlockedNoticeLimiter::Clock::now();
  EXPECT_TRUE(limiter.Allow("games.test", start));
  EXPECT_FALSE(limiter.Allow("games.test", start + 1s)) << "the page's other requests";
  EXPECT_TRUE(limiter.Allow("chat.test", start + 2s)) << "each site has its own minute";
  EXPECT_FALSE(limiter.Allow("games.test", start + 59s));
  EXPECT_TRUE(limiter.Allow("games.test", start + 60s)) << "a minute later it is told again";
  // The notice allowed at 60 s restarts that site's minute, so games.test is blocked until 120 s.
  EXPECT_FALSE(limiter.Allow("games.test", start + 61s)) << "and the next minute counts from then";
  EXPECT_FALSE(limiter.Allow("chat.test", start + 61s));
  EXPECT_TRUE(limiter.Allow("chat.test", start + 62s));
}

}  // namespace
}  // namespace control
