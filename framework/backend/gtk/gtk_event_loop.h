#pragma once
// The main thread's event loop under GTK: the thread's queue blocks in GLib's main context, which
// watches the queue's wake descriptor as one source beside the display connection and GTK's own
// sources. Every wait of the thread (its message loop, modal dialogs, message boxes, tracked popup
// menus) therefore keeps drawing and takes the person's input, and messages sent to the thread are
// served in each of those waits. GTK never runs a loop of its own: popups and dialogs are shown
// without gtk_dialog_run or gtk_main, so no nested GTK loop can hold sent messages back.
//
// Threads: installed on, and only called by, the thread that initialised GTK.
#include "framework/core/event_loop.h"

namespace framework {

class GtkEventLoop final : public EventLoopImplementation {
 public:
  GtkEventLoop() = default;
  ~GtkEventLoop() override;
  GtkEventLoop(const GtkEventLoop&) = delete;
  GtkEventLoop& operator=(const GtkEventLoop&) = delete;

  void Wait(int wake_fd, std::optional<std::chrono::milliseconds> timeout) override;

 private:
  friend void PauseQueueWake();
  int watched_fd_ = -1;
  unsigned wake_source_ = 0;  // GLib source id watching watched_fd_
};

// Until the calling thread's queue next waits, its pending messages do not end an iteration of
// GLib's main context. For a wait that iterates the context for something else (the browser
// engine's answer, gtk_web_view.h) and leaves the queue's messages queued: while they are pending
// the queue's source is ready at every iteration, and would keep GLib from sleeping and from
// dispatching sources of a lower priority. No-op on a thread without a GtkEventLoop.
void PauseQueueWake();

}  // namespace framework
