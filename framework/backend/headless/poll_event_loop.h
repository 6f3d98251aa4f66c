#pragma once
// The headless backend's event loop: nothing is drawn, so a waiting thread blocks in poll() on its
// queue's wake descriptor alone. Every thread starts with it (MakeThreadEventLoop); under GTK the
// threads other than the GTK one keep it.
#include "framework/core/event_loop.h"

namespace framework {

class PollEventLoop final : public EventLoopImplementation {
 public:
  void Wait(int wake_fd, std::optional<std::chrono::milliseconds> timeout) override;
};

}  // namespace framework
