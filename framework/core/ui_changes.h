#pragma once
// Tells the backend that draws the UI model that the model changed, so that it redraws then and
// only then. A change sets one flag; the first change after the backend took the flag wakes it,
// so a burst of changes costs one wake. Headless nobody is woken and the flag stays set.
//
// Threads: every function may be called from any thread.
namespace framework {

// After a change of anything drawn (a window's title, a dialog's state, a tray icon, a popup).
void NoteUiChange();
// The backend's wake, installed once at start (null: nobody). It runs on the thread that made the
// change, possibly under that thread's locks, so it may only schedule work for the drawing thread.
void SetUiChangeWake(void (*wake)());
// The drawing thread, before it reads the model: whether a change came since the last call.
bool TakeUiChange();

}  // namespace framework
