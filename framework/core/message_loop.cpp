/*
 * Thin wrappers over the calling thread's ThreadQueue. GetMessage waits and PeekMessage does not;
 * both succeed only on a kMessage result. DispatchMessage drops timers of vanished windows before
 * reaching a window procedure. The modal loop passes its done predicate into GetNext, so the queue
 * can stop it between messages.
 */
#include "framework/core/message_loop.h"

#include "framework/core/thread_queue.h"
#include "framework/core/window_dispatch.h"
#include "framework/core/window_registry.h"

namespace framework {

bool GetMessage(MSG& msg) {
  return ThreadQueue::Current()->GetNext(msg, true) == ThreadQueue::Next::kMessage;
}

bool PeekMessage(MSG& msg) {
  return ThreadQueue::Current()->GetNext(msg, false) == ThreadQueue::Next::kMessage;
}

LRESULT DispatchMessage(const MSG& msg) {
  // The window is no longer in the registry, so the timer is killed instead of dispatched, and 0
  // is returned.
  if (msg.message == WM_TIMER && msg.hwnd != 0 && !WindowRegistry::Instance().Find(msg.hwnd)) {
    // A timer started for a window while it was being destroyed: stop it.
    ThreadQueue::Current()->KillTimer(msg.hwnd, msg.wParam);
    return 0;
  }
  return DispatchToWindow(msg);
}

void PostQuitMessage(int exit_code) { ThreadQueue::Current()->PostQuit(exit_code); }

int RunMessageLoop() {
  MSG msg;
  while (GetMessage(msg)) DispatchMessage(msg);
  // After the loop msg holds WM_QUIT, whose wParam carries the exit code.
  return static_cast<int>(msg.wParam);
}

bool RunModalLoop(const std::function<bool()>& done) {
  auto queue = ThreadQueue::Current();
  MSG msg;
  for (;;) {
    switch (queue->GetNext(msg, true, done)) {
      case ThreadQueue::Next::kStopped:
        return true;
      case ThreadQueue::Next::kQuit:
        // Posting the quit again lets the enclosing loop end with the same code.
        queue->PostQuit(static_cast<int>(msg.wParam));
        return false;
      case ThreadQueue::Next::kMessage:
        DispatchMessage(msg);
        break;
      // Nothing was retrieved; wait again.
      case ThreadQueue::Next::kEmpty:
        break;
    }
  }
}

}  // namespace framework
