#pragma once
// The GTK backend: the UI model drawn on the desktop with GTK 3.
//
// Threads: call StartGtkBackend on the main thread before any window is created. It initialises
// GTK, makes the calling thread's message loop wait in GLib's main context (gtk_event_loop.h) and
// starts drawing the model (gtk_screen.h). Dialogs of other threads are drawn by this thread on
// their behalf; their input reaches them through their own queues.
namespace framework {

// False when GTK cannot reach a display (nothing is changed then); true at once when it was
// started before.
bool StartGtkBackend();

}  // namespace framework
