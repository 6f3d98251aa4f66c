#pragma once
// Keeps the screen in step with the UI model of this process: every live dialog and message box
// (whatever thread owns it) as a window, the notification icons in the tray and the popup menu
// being tracked. The GTK thread compares the model's snapshots (ui_snapshot.h, taken without
// waiting for any dialog's thread) with what it shows, a few times a second and at once after a
// person's input, and changes only what differs.
//
// Threads: StartScreenSync on the thread that initialised GTK; RequestScreenSync on that thread.
namespace framework {

void StartScreenSync();
// Brings the screen up to date as soon as the GTK thread is idle.
void RequestScreenSync();

}  // namespace framework
