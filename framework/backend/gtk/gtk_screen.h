#pragma once
// Keeps the screen in step with the UI model of this process: every live dialog and message box
// (whatever thread owns it) as a window, the notification icons in the tray and the popup menu
// being tracked. Whenever the model notes a change (core/ui_changes.h), and only then, the GTK
// thread compares the model's snapshots (ui_snapshot.h, taken without waiting for any dialog's
// thread) with what it shows, once for a burst of changes, and changes only what differs. A view
// whose widget took a person's input notes a change too, so that a widget the model did not follow
// is set back.
//
// Threads: StartScreenSync on the thread that initialised GTK.
namespace framework {

void StartScreenSync();

}  // namespace framework
