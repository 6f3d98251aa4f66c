/*
 * Holds the one dispatcher in an atomic pointer; the release store and acquire loads let any
 * thread see the installed object complete before using it.
 */
#include "framework/core/window_dispatch.h"

#include <atomic>

namespace framework {
namespace {
std::atomic<WindowDispatcher*> installed{nullptr};
}  // namespace

void SetWindowDispatcher(WindowDispatcher* dispatcher) { installed.store(dispatcher, std::memory_order_release); }

LRESULT DispatchToWindow(const MSG& msg) {
  WindowDispatcher* dispatcher = installed.load(std::memory_order_acquire);
  return dispatcher ? dispatcher->Dispatch(msg) : 0;
}

void ReleaseThreadWindows(ThreadQueue& queue) {
  if (WindowDispatcher* dispatcher = installed.load(std::memory_order_acquire))
    dispatcher->ReleaseThreadWindows(queue);
}

}  // namespace framework
