/*
 * Routes a window timer by handle to the thread queue that owns the window, looked up in the
 * process's window registry.
 */
#include "framework/core/timer.h"

#include "framework/core/thread_queue.h"
#include "framework/core/window_registry.h"

namespace framework {

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms) {
  auto record = WindowRegistry::Instance().Find(hwnd);
  if (!record) return 0;
  record->owner->SetTimer(hwnd, id, ms);
  // Id 0 is still passed to the queue as the timer's id, but 1 is returned so the caller sees
  // success.
  return id != 0 ? id : 1;
}

bool KillTimer(HWND hwnd, UINT_PTR id) {
  auto record = WindowRegistry::Instance().Find(hwnd);
  return record && record->owner->KillTimer(hwnd, id);
}

}  // namespace framework
