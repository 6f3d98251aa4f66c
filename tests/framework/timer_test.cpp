#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "framework/core/timer.h"
#include "tests/framework/test_window.h"
#include "tests/framework/window_thread.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace framework;
using framework_testing::ProbeWindow;
using framework_testing::PumpUntil;
using framework_testing::WindowThread;

class TimerTest : public testing_support::MachineTest {};

struct Tick {
  UINT_PTR id;
  std::thread::id thread;
};

// Timers set from another thread than the owner's arrive on the owner thread, repeatedly, until
// killed; the owner is idle in its loop when the timer is set, so setting it must wake it.
TEST_F(TimerTest, TimerSetFromAnotherThreadRepeatsOnTheOwnerThreadUntilKilled) {
  std::mutex mutex;
  std::vector<Tick> ticks;
  HWND self = 0;
  WindowThread owner([&](const MSG& m) -> std::optional<LRESULT> {
    if (m.message != WM_TIMER) return std::nullopt;
    std::lock_guard lock(mutex);
    ticks.push_back({m.wParam, std::this_thread::get_id()});
    auto count = std::count_if(ticks.begin(), ticks.end(), [](const Tick& t) { return t.id == 1; });
    if (m.wParam == 1 && count == 3) KillTimer(self, 1);
    return 0;
  });
  self = owner.hwnd();
  EXPECT_EQ(SetTimer(owner.hwnd(), 1, 10), 1u);
  auto count_of = [&](UINT_PTR id) {
    std::lock_guard lock(mutex);
    return std::count_if(ticks.begin(), ticks.end(), [id](const Tick& t) { return t.id == id; });
  };
  ASSERT_TRUE(testing_support::WaitUntil([&] { return count_of(1) == 3; }));
  // Let another timer of the same period tick a few times: the killed one stays silent.
  EXPECT_EQ(SetTimer(owner.hwnd(), 2, 10), 2u);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return count_of(2) >= 5; }));
  EXPECT_FALSE(KillTimer(owner.hwnd(), 1));
  EXPECT_TRUE(KillTimer(owner.hwnd(), 2));
  owner.Stop();
  EXPECT_EQ(count_of(1), 3);
  for (const Tick& t : ticks) EXPECT_EQ(t.thread, owner.id());
}

// Setting an existing timer again restarts it with the new period: the first tick is decided by
// the new period, not the old one.
TEST_F(TimerTest, SettingATimerAgainRestartsItWithTheNewPeriod) {
  struct Case {
    UINT first_period, other_period, new_period;
    UINT_PTR expected_first;
  };
  const Case cases[] = {
      {20, 150, 3000, 2},   // lengthened: the other timer comes first
      {3000, 300, 20, 1},   // shortened: the restarted one comes first
  };
  for (const auto& c : cases) {
    std::vector<UINT_PTR> ticks;
    ProbeWindow window([&](const MSG& m) -> std::optional<LRESULT> {
      if (m.message != WM_TIMER) return std::nullopt;
      ticks.push_back(m.wParam);
      return 0;
    });
    ASSERT_TRUE(window.Create(""));
    window.SetTimer(1, c.first_period);
    window.SetTimer(2, c.other_period);
    window.SetTimer(1, c.new_period);
    ASSERT_TRUE(PumpUntil([&] { return !ticks.empty(); }));
    EXPECT_EQ(ticks.front(), c.expected_first) << c.first_period << " -> " << c.new_period;
  }
}

TEST_F(TimerTest, TimersEndWithTheirWindow) {
  int ticks = 0;
  ProbeWindow window([&](const MSG& m) -> std::optional<LRESULT> {
    if (m.message == WM_TIMER) ++ticks;
    return std::nullopt;
  });
  ASSERT_TRUE(window.Create(""));
  HWND hwnd = window.hwnd();
  ASSERT_NE(window.SetTimer(4, 10), 0u);
  ASSERT_TRUE(PumpUntil([&] { return ticks > 0; }));
  window.DestroyWindow();
  EXPECT_EQ(SetTimer(hwnd, 4, 10), 0u);
  EXPECT_FALSE(KillTimer(hwnd, 4));
  EXPECT_EQ(SetTimer(0, 1, 10), 0u);
}

}  // namespace
