#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/core/find_window.h"
#include "framework/core/send_message.h"
#include "tests/framework/test_window.h"
#include "tests/framework/window_thread.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace framework;
using framework_testing::ProbeWindow;
using framework_testing::PumpUntil;
using framework_testing::WindowThread;

constexpr UINT kDouble = WM_APP + 1;
constexpr UINT kBlock = WM_APP + 2;
constexpr UINT kRecord = WM_APP + 3;
constexpr UINT kRelease = WM_APP + 4;
constexpr UINT kPing = WM_APP + 5;

class SendMessageTest : public testing_support::MachineTest {};

// A thread that sends one message and, while it waits for the answer, runs `on_release` when it
// is sent kRelease: Release() thus runs the action only after the send has been queued.
class WaitingSender {
 public:
  WaitingSender(HWND target, UINT message, WPARAM wParam, std::function<void()> on_release) {
    std::promise<HWND> created;
    thread_ = std::thread([this, &created, target, message, wParam, on_release = std::move(on_release)] {
      ProbeWindow window([&](const MSG& m) -> std::optional<LRESULT> {
        if (m.message != kRelease) return std::nullopt;
        on_release();
        return 0;
      });
      window.Create("");
      created.set_value(window.hwnd());
      result_ = SendMessage(target, message, wParam);
    });
    hwnd_ = created.get_future().get();
  }
  ~WaitingSender() {
    if (thread_.joinable()) Release();
  }
  // The result of the send.
  LRESULT Release() {
    SendMessage(hwnd_, kRelease);
    thread_.join();
    return result_;
  }

 private:
  std::thread thread_;
  HWND hwnd_ = 0;
  LRESULT result_ = -1;
};

TEST_F(SendMessageTest, CrossThreadSendsRunOnTheOwnerThreadAndReturnTheResult) {
  std::atomic<int> foreign_thread_calls{0};
  std::thread::id owner;
  WindowThread target([&](const MSG& m) -> std::optional<LRESULT> {
    if (m.message != kDouble) return std::nullopt;
    if (std::this_thread::get_id() != owner) ++foreign_thread_calls;
    return static_cast<LRESULT>(m.wParam) * 2;
  });
  owner = target.id();
  std::vector<std::thread> senders;
  std::atomic<int> wrong{0};
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < 200; ++i) {
        WPARAM value = static_cast<WPARAM>(s * 1000 + i);
        if (SendMessage(target.hwnd(), kDouble, value) != static_cast<LRESULT>(value * 2)) ++wrong;
      }
    });
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(foreign_thread_calls, 0);
}

// The owner is held inside a handler while a message is posted and then one is sent; when it
// waits again, the sent one is handled first.
TEST_F(SendMessageTest, SentMessagesAreHandledBeforePostedOnes) {
  std::promise<void> blocked, release;
  auto released = release.get_future().share();
  std::mutex mutex;
  std::vector<std::string> order;
  WindowThread target([&](const MSG& m) -> std::optional<LRESULT> {
    std::lock_guard lock(mutex);
    if (m.message == kBlock) {
      mutex.unlock();
      blocked.set_value();
      released.wait();
      mutex.lock();
      return 0;
    }
    if (m.message == kRecord) {
      order.push_back(m.wParam == 1 ? "sent" : "posted");
      return 0;
    }
    return std::nullopt;
  });
  ASSERT_TRUE(PostMessage(target.hwnd(), kBlock));
  ASSERT_TRUE(PostMessage(target.hwnd(), kRecord, 0));
  blocked.get_future().wait();
  WaitingSender sender(target.hwnd(), kRecord, 1, [&] { release.set_value(); });
  sender.Release();
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    std::lock_guard lock(mutex);
    return order.size() == 2;
  }));
  EXPECT_EQ(order, (std::vector<std::string>{"sent", "posted"}));
}

// While a thread waits for its own send it handles messages sent to it, but not posted ones.
TEST_F(SendMessageTest, SenderHandlesOnlySentMessagesWhileWaiting) {
  std::vector<std::string> order;
  ProbeWindow mine([&](const MSG& m) -> std::optional<LRESULT> {
    if (m.message != kRecord) return std::nullopt;
    order.push_back(m.wParam == 1 ? "sent" : "posted");
    return 0;
  });
  ASSERT_TRUE(mine.Create(""));
  HWND my_hwnd = mine.hwnd();
  WindowThread other([&](const MSG& m) -> std::optional<LRESULT> {
    if (m.message != kPing) return std::nullopt;
    PostMessage(my_hwnd, kRecord, 0);
    SendMessage(my_hwnd, kRecord, 1);
    return 1;
  });
  EXPECT_EQ(SendMessage(other.hwnd(), kPing), 1);
  EXPECT_EQ(order, (std::vector<std::string>{"sent"}));
  EXPECT_TRUE(PumpUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order.back(), "posted");
}

TEST_F(SendMessageTest, ThreadsSendingToEachOtherDoNotDeadlock) {
  std::atomic<HWND> first_hwnd{0}, second_hwnd{0};
  std::mutex mutex;
  std::vector<std::thread::id> handlers;
  auto bounce = [&](std::atomic<HWND>& other) {
    return [&](const MSG& m) -> std::optional<LRESULT> {
      if (m.message != kPing) return std::nullopt;
      {
        std::lock_guard lock(mutex);
        handlers.push_back(std::this_thread::get_id());
      }
      if (m.wParam == 0) return 0;
      return 1 + SendMessage(other.load(), kPing, m.wParam - 1);
    };
  };
  WindowThread first(bounce(second_hwnd));
  WindowThread second(bounce(first_hwnd));
  first_hwnd = first.hwnd();
  second_hwnd = second.hwnd();
  EXPECT_EQ(SendMessage(first.hwnd(), kPing, 9), 9);
  ASSERT_EQ(handlers.size(), 10u);
  for (std::size_t i = 0; i < handlers.size(); ++i)
    EXPECT_EQ(handlers[i], i % 2 == 0 ? first.id() : second.id()) << i;
}

TEST_F(SendMessageTest, WindowOfAnEndedThreadAnswersZero) {
  HWND orphan = 0;
  // The object outlives its thread: only the thread's end takes the window away.
  auto window = std::make_unique<ProbeWindow>([](const MSG&) -> std::optional<LRESULT> { return 5; });
  std::thread([&] {
    window->Create("orphan");
    orphan = window->hwnd();
  }).join();
  EXPECT_EQ(window->hwnd(), 0u);
  EXPECT_EQ(SendMessage(orphan, kDouble, 1), 0);
  EXPECT_FALSE(PostMessage(orphan, kDouble));
  EXPECT_FALSE(IsWindow(orphan));
  EXPECT_EQ(FindWindow("orphan"), 0u);
}

TEST_F(SendMessageTest, SendWaitingWhenTheOwnerThreadEndsGetsZero) {
  std::promise<HWND> target_window;
  std::promise<void> end_target;
  ProbeWindow target_object([](const MSG&) -> std::optional<LRESULT> { return 5; });
  std::thread target([&] {
    target_object.Create("");
    target_window.set_value(target_object.hwnd());
    // Ends without ever handling its messages.
    end_target.get_future().wait();
  });
  WaitingSender sender(target_window.get_future().get(), kDouble, 4, [&] { end_target.set_value(); });
  EXPECT_EQ(sender.Release(), 0);
  target.join();
}

// A modal loop run from inside a handler (as a dialog does) keeps serving sends from other
// threads; it ends when a sent message's handler says so, and hands WM_QUIT on to the outer loop.
TEST_F(SendMessageTest, ModalLoopServesSendsAndPassesQuitOn) {
  bool modal_done = false;
  int served_in_modal = 0;
  bool modal_result = true;
  int depth = 0;
  std::vector<LRESULT> results;
  std::thread sender;
  int blocks = 0;
  HWND hwnd = 0;
  ProbeWindow window([&](const MSG& m) -> std::optional<LRESULT> {
    if (m.message == kBlock) {
      if (++blocks == 1) {
        sender = std::thread([&] {
          for (WPARAM w : {3, 4, 0}) results.push_back(SendMessage(hwnd, kDouble, w));
        });
      }
      ++depth;
      modal_result = RunModalLoop([&] { return modal_done; });
      --depth;
      return 0;
    }
    if (m.message == kDouble) {
      if (depth > 0) ++served_in_modal;
      if (m.wParam == 0) modal_done = true;
      return static_cast<LRESULT>(m.wParam) * 2;
    }
    return std::nullopt;
  });
  ASSERT_TRUE(window.Create(""));
  hwnd = window.hwnd();
  ASSERT_TRUE(window.PostMessage(kBlock));
  EXPECT_TRUE(PumpUntil([&] { return modal_done && depth == 0; }));
  sender.join();
  EXPECT_EQ(results, (std::vector<LRESULT>{6, 8, 0}));
  EXPECT_EQ(served_in_modal, 3);
  EXPECT_TRUE(modal_result);

  // WM_QUIT inside a modal loop ends it and the enclosing loop as well.
  modal_done = false;
  ASSERT_TRUE(window.PostMessage(kBlock));
  PostQuitMessage(3);
  EXPECT_EQ(RunMessageLoop(), 3);
  EXPECT_FALSE(modal_result);
}

}  // namespace
