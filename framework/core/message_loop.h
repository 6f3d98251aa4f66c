#pragma once
// The calling thread's message loop. Each function uses the calling thread's queue (created on
// first use) and runs on that thread; messages sent to the thread are handled inside every wait.
#include <functional>

#include "framework/core/message.h"

namespace framework {

// The next posted message or WM_TIMER; false when WM_QUIT was retrieved (msg holds it).
bool GetMessage(MSG& msg);
// Like GetMessage without waiting: false when nothing is ready (or on WM_QUIT, which msg then holds).
bool PeekMessage(MSG& msg);
// Runs the window procedure of msg.hwnd (a window of the calling thread); its result.
LRESULT DispatchMessage(const MSG& msg);
// Asks the calling thread's loop to end with `exit_code` once its posted messages are handled.
void PostQuitMessage(int exit_code);
// Runs the calling thread's loop until WM_QUIT; the quit code.
int RunMessageLoop();
// A nested loop (modal dialogs, message boxes): dispatches messages until `done()` holds (checked
// after every message, including sent ones) and returns true. On WM_QUIT it posts the quit again
// for the enclosing loop and returns false.
bool RunModalLoop(const std::function<bool()>& done);

}  // namespace framework
