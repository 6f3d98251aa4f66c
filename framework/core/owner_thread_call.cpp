/*
 * Runs a function on the thread that owns a window. Each thread that enables calls creates a
 * hidden CallWindow and records its handle under the thread's queue. CallOnOwnerThread runs the
 * function at once when the caller owns the window. Otherwise it sends kRunFunction to the owner's
 * helper window, which calls the function through the pointer in lParam. EnableOwnerThreadCalls
 * must have run on the owner thread first, or the call returns false.
 */
#include "framework/core/owner_thread_call.h"

#include <map>
#include <memory>
#include <mutex>

#include "framework/core/send_message.h"
#include "framework/core/thread_queue.h"
#include "framework/core/window.h"
#include "framework/core/window_registry.h"

namespace framework {
namespace {

constexpr UINT kRunFunction = WM_USER + 0x7F0;

// The helper windows by owner queue. The weak pointer tells an entry of an ended thread from one
// of a new queue at the same address.
struct CallWindowEntry {
  std::weak_ptr<ThreadQueue> queue;
  HWND hwnd = 0;
};
std::mutex calls_mutex;
std::map<const ThreadQueue*, CallWindowEntry> call_windows;

class CallWindow final : public Window {
 protected:
  bool OnWndMsg(const MSG& msg, LRESULT& result) override {
    if (msg.message != kRunFunction) return false;
    (*reinterpret_cast<const std::function<void()>*>(msg.lParam))();
    // The caller counts only a result of 1 as success.
    result = 1;
    return true;
  }
};

thread_local std::unique_ptr<CallWindow> thread_call_window;

HWND CallWindowOf(const ThreadQueue* queue) {
  std::lock_guard lock(calls_mutex);
  auto it = call_windows.find(queue);
  // An expired queue means the owning thread has ended, even when a new queue now sits at the same
  // address.
  if (it == call_windows.end() || it->second.queue.expired()) return 0;
  return it->second.hwnd;
}

}  // namespace

void EnableOwnerThreadCalls() {
  // A second call on the same thread does nothing while its helper window exists.
  if (thread_call_window && thread_call_window->hwnd() != 0) return;
  auto queue = ThreadQueue::Current();
  thread_call_window = std::make_unique<CallWindow>();
  thread_call_window->Create("");
  std::lock_guard lock(calls_mutex);
  call_windows[queue.get()] = {queue, thread_call_window->hwnd()};
}

bool CallOnOwnerThread(HWND hwnd, const std::function<void()>& fn) {
  auto record = WindowRegistry::Instance().Find(hwnd);
  if (!record) return false;
  // The caller owns the window, so fn runs directly without a message.
  if (record->owner.get() == ThreadQueue::CurrentIfExists()) {
    fn();
    return true;
  }
  // 0 when the owner never enabled calls or has ended, which makes this return false.
  HWND call_window = CallWindowOf(record->owner.get());
  return call_window != 0 &&
         SendMessage(call_window, kRunFunction, 0, reinterpret_cast<LPARAM>(&fn)) == 1;
}

}  // namespace framework
