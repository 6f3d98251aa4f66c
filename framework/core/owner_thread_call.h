#pragma once
// Running a function on the thread that owns a window, from any thread, the way Windows code
// marshals work with SendMessage: the caller blocks until the owner thread has run it (the owner
// runs it whenever it handles sent messages: in its loop, a modal loop or its own pending send).
// Used by the automation endpoint so that models that are not thread-safe (HTML views, menu bars)
// are only touched by their thread.
//
// A thread becomes reachable once it has called EnableOwnerThreadCalls (which creates a hidden,
// untitled helper window on it); the registration functions of the UI models call it for their
// callers. Thread-safe.
#include <functional>

#include "framework/core/message.h"

namespace framework {

// Makes the calling thread reachable by CallOnOwnerThread; idempotent.
void EnableOwnerThreadCalls();

// Runs `fn` on the owner thread of `hwnd` (directly when that is the calling thread) and returns
// true once it has run; false when `hwnd` is not a live window of this process, or its thread is
// not reachable or ended first.
bool CallOnOwnerThread(HWND hwnd, const std::function<void()>& fn);

}  // namespace framework
