#pragma once
// How a message reaches its window's procedure. Queues and loops hand messages on by handle and
// know nothing of windows; the window layer (window.h) installs the one dispatcher of the process
// when it creates its first window. Before that no message can be for a window.
//
// Threads: the dispatcher's operations run on the thread they name (the window's owner, the
// ending thread); installing it is safe from any thread.
#include "framework/core/message.h"

namespace framework {

class ThreadQueue;

class WindowDispatcher {
 public:
  // Runs the procedure of msg.hwnd on the calling thread, its owner; 0 when the window is gone or
  // belongs to another thread.
  virtual LRESULT Dispatch(const MSG& msg) = 0;
  // At the end of `queue`'s thread: its windows stop being findable and become dead handles.
  virtual void ReleaseThreadWindows(ThreadQueue& queue) = 0;

 protected:
  ~WindowDispatcher() = default;
};

// `dispatcher` lives as long as the process.
void SetWindowDispatcher(WindowDispatcher* dispatcher);

// The installed dispatcher's operations; 0 and nothing while none is installed.
LRESULT DispatchToWindow(const MSG& msg);
void ReleaseThreadWindows(ThreadQueue& queue);

}  // namespace framework
