#pragma once
// Window timers, usable from any thread with the window's handle (workers start timers of the
// main window this way). WM_TIMER (wParam = the timer id) then arrives on the window's owner
// thread every period until KillTimer or the window's destruction. WM_TIMER is generated only when
// the owner's queue holds nothing else, so at most one per timer is pending.
#include "framework/core/message.h"

namespace framework {

// Starts timer `id` of `hwnd` with a period of `ms` milliseconds (at least 10); setting an existing
// (hwnd, id) restarts it with the new period. Returns a non-zero value (the id when it is not 0),
// or 0 when `hwnd` is not a live window of this process.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms);
// Stops the timer; false when there was none. Pending WM_TIMER of it is not delivered.
bool KillTimer(HWND hwnd, UINT_PTR id);

}  // namespace framework
