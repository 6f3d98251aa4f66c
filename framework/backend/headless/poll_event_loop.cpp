/*
 * Waits on a thread's wake descriptor with poll() and nothing else; MakeThreadEventLoop returns a
 * new such loop on each call.
 */
#include "framework/backend/headless/poll_event_loop.h"

#include <algorithm>
#include <climits>
#include <poll.h>

namespace framework {

void PollEventLoop::Wait(int wake_fd, std::optional<std::chrono::milliseconds> timeout) {
  pollfd entry{wake_fd, POLLIN, 0};
  int ms = -1;
  // A negative count waits 0 ms and one past INT_MAX waits INT_MAX ms; without a timeout, -1 makes
  // poll wait with no end.
  if (timeout) ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout->count(), 0, INT_MAX));
  ::poll(&entry, 1, ms);
}

std::unique_ptr<EventLoopImplementation> MakeThreadEventLoop() { return std::make_unique<PollEventLoop>(); }

}  // namespace framework
