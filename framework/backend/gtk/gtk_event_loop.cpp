#include "framework/backend/gtk/gtk_event_loop.h"

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <climits>

namespace framework {
namespace {

// The wake source only ends the iteration; the queue drains the descriptor itself.
gboolean OnWake(gint /*fd*/, GIOCondition /*condition*/, gpointer /*data*/) { return G_SOURCE_CONTINUE; }

gboolean OnTimeout(gpointer /*data*/) { return G_SOURCE_REMOVE; }

// The loop of this thread, once it has waited.
thread_local GtkEventLoop* this_thread_loop = nullptr;

}  // namespace

GtkEventLoop::~GtkEventLoop() {
  if (this_thread_loop == this) this_thread_loop = nullptr;
  if (wake_source_ != 0) g_source_remove(wake_source_);
}

void PauseQueueWake() {
  GtkEventLoop* loop = this_thread_loop;
  if (!loop || loop->wake_source_ == 0) return;
  // The next Wait watches the descriptor again.
  g_source_remove(loop->wake_source_);
  loop->wake_source_ = 0;
  loop->watched_fd_ = -1;
}

void GtkEventLoop::Wait(int wake_fd, std::optional<std::chrono::milliseconds> timeout) {
  this_thread_loop = this;
  if (wake_fd != watched_fd_) {
    if (wake_source_ != 0) g_source_remove(wake_source_);
    wake_source_ = g_unix_fd_add(wake_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), OnWake, nullptr);
    watched_fd_ = wake_fd;
  }
  unsigned timer = 0;
  if (timeout) {
    auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout->count(), 0, INT_MAX);
    if (ms == 0) {
      g_main_context_iteration(nullptr, FALSE);
      return;
    }
    timer = g_timeout_add(static_cast<guint>(ms), OnTimeout, nullptr);
  }
  g_main_context_iteration(nullptr, TRUE);
  if (timer != 0) {
    // Still pending when something else ended the iteration.
    if (GSource* source = g_main_context_find_source_by_id(nullptr, timer)) g_source_destroy(source);
  }
}

}  // namespace framework
