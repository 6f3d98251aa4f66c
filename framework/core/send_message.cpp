#include "framework/core/send_message.h"

#include <atomic>
#include <memory>
#include <thread>

#include "framework/core/remote_client.h"
#include "framework/core/thread_queue.h"
#include "framework/core/window_dispatch.h"
#include "framework/core/window_registry.h"

namespace framework {
namespace {

LRESULT SendToThread(ThreadQueue& owner, const MSG& msg) {
  struct Reply {
    std::atomic<bool> done{false};
    LRESULT result = 0;
  };
  auto self = ThreadQueue::Current();
  auto reply = std::make_shared<Reply>();
  auto sent = std::make_shared<SentMessage>();
  sent->msg = msg;
  sent->reply = [reply, self](LRESULT result) {
    reply->result = result;
    reply->done.store(true, std::memory_order_release);
    self->Wake();
  };
  if (!owner.Send(std::move(sent))) return 0;
  while (!reply->done.load(std::memory_order_acquire)) {
    if (self->HandleSentMessages()) continue;
    if (reply->done.load(std::memory_order_acquire)) break;
    self->WaitForSignal();
  }
  return reply->result;
}

}  // namespace

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd == 0) return 0;
  if (!IsLocalHandle(hwnd)) return RemoteSendMessage(hwnd, message, wParam, lParam);
  auto record = WindowRegistry::Instance().Find(hwnd);
  if (!record) return 0;
  MSG msg{hwnd, message, wParam, lParam};
  if (record->owner->owner_thread() == std::this_thread::get_id()) return DispatchToWindow(msg);
  return SendToThread(*record->owner, msg);
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd == 0 || message == WM_COPYDATA) return false;
  if (!IsLocalHandle(hwnd)) return RemotePostMessage(hwnd, message, wParam, lParam);
  auto record = WindowRegistry::Instance().Find(hwnd);
  return record && record->owner->Post(MSG{hwnd, message, wParam, lParam});
}

}  // namespace framework
