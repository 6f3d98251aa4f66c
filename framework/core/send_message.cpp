/*
 * Routes each send or post by handle. A null handle or an unknown window ends at once, and a
 * handle that is not local to this process goes to the remote client. A window of the calling
 * thread is called directly, and any other thread's window receives the message through its
 * ThreadQueue, with SendToThread waiting for the reply.
 */
#include "framework/core/send_message.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "framework/core/remote_client.h"
#include "framework/core/thread_queue.h"
#include "framework/core/window_dispatch.h"
#include "framework/core/window_registry.h"

namespace framework {
namespace {

// Sends to a window of another thread of this process and waits for its result, until `deadline`
// when there is one; false when it did not come in time.
bool SendToThread(ThreadQueue& owner, const MSG& msg, std::optional<std::chrono::steady_clock::time_point> deadline,
                  LRESULT& result) {
  struct Reply {
    std::atomic<bool> done{false};
    LRESULT result = 0;
  };
  auto self = ThreadQueue::Current();
  // The callback holds Reply through a shared_ptr, so a reply that arrives after a timeout still
  // writes to live memory. The release store pairs with the acquire loads below to publish result.
  auto reply = std::make_shared<Reply>();
  auto sent = std::make_shared<SentMessage>();
  sent->msg = msg;
  sent->reply = [reply, self](LRESULT handled) {
    reply->result = handled;
    reply->done.store(true, std::memory_order_release);
    self->Wake();
  };
  result = 0;
  // Send fails only once the owner's queue has ended, and that counts as an answer of 0.
  if (!owner.Send(std::move(sent))) return true;
  while (!reply->done.load(std::memory_order_acquire)) {
    // Messages sent to this thread are handled during the wait, which lets two threads that send
    // to each other both finish.
    if (self->HandleSentMessages()) continue;
    if (reply->done.load(std::memory_order_acquire)) break;
    if (!deadline) {
      self->WaitForSignal();
      continue;
    }
    // Rounded up, so 0.4 ms left waits 1 ms instead of returning at once; the cap keeps the count
    // within int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    self->WaitForSignal(static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30)));
  }
  result = reply->result;
  return true;
}

}  // namespace

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd == 0) return 0;
  if (!IsLocalHandle(hwnd)) return RemoteSendMessage(hwnd, message, wParam, lParam);
  auto record = WindowRegistry::Instance().Find(hwnd);
  if (!record) return 0;
  MSG msg{hwnd, message, wParam, lParam};
  if (record->owner->owner_thread() == std::this_thread::get_id()) return DispatchToWindow(msg);
  LRESULT result = 0;
  SendToThread(*record->owner, msg, std::nullopt, result);
  return result;
}

bool SendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, std::uint32_t timeout_ms,
                        LRESULT& result) {
  result = 0;
  if (hwnd == 0) return true;
  if (!IsLocalHandle(hwnd)) return RemoteSendMessageTimeout(hwnd, message, wParam, lParam, timeout_ms, result);
  auto record = WindowRegistry::Instance().Find(hwnd);
  if (!record) return true;
  MSG msg{hwnd, message, wParam, lParam};
  if (record->owner->owner_thread() == std::this_thread::get_id()) {
    result = DispatchToWindow(msg);
    return true;
  }
  // The deadline is fixed before the message is queued. With timeout_ms 0 the message is still
  // queued, and the call returns false unless the reply is already there after one pass.
  return SendToThread(*record->owner, msg, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms),
                      result);
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_COPYDATA is refused before any routing, for remote windows too.
  if (hwnd == 0 || message == WM_COPYDATA) return false;
  if (!IsLocalHandle(hwnd)) return RemotePostMessage(hwnd, message, wParam, lParam);
  auto record = WindowRegistry::Instance().Find(hwnd);
  return record && record->owner->Post(MSG{hwnd, message, wParam, lParam});
}

}  // namespace framework
