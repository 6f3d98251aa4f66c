#pragma once
// Sending and posting to a window by handle, from any thread, to a window of any thread of this
// process or of another process of the machine root.
//
// SendMessage: to a window of the calling thread, a direct call of its procedure. To another
// thread's window, the message waits in that thread's queue and the caller blocks until it has been
// handled; while blocked the caller handles messages sent to its own thread, so two threads that
// send to each other do not deadlock. To another process, the message goes through that process's
// endpoint (remote_client.h). Returns the handler's result, or 0 when the window does not exist,
// has been destroyed, or its thread or process has ended.
//
// SendMessageTimeout: the same, but the caller waits for the result at most `timeout_ms`; false
// when it did not come in time (the message may still be handled, and its result is dropped). A
// window of the calling thread is called directly, without limit.
//
// PostMessage: queues the message for the window's thread and returns; false when the window
// does not exist (or is gone). WM_COPYDATA cannot be posted (its payload is a pointer).
#include <cstdint>

#include "framework/core/message.h"

namespace framework {

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
bool SendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, std::uint32_t timeout_ms,
                        LRESULT& result);
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

}  // namespace framework
