// quorin7: the control program (see control_app.h).
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "control/core/control_app.h"
#include "control/ui/blocked_site_dialog.h"
#include "framework/core/send_message.h"
#include "framework/core/window.h"

namespace {

// SIGINT and SIGTERM end the resident instance through its window (WM_CLOSE destroys it, which
// ends the message loop and runs the normal exit); before the window exists they end the process.
void WatchStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    for (;;) {
      int received = 0;
      if (sigwait(&signals, &received) != 0) continue;
      framework::Application* app = framework::GetApp();
      framework::Window* window = app ? app->main_window() : nullptr;
      if (window == nullptr || !framework::PostMessage(window->hwnd(), framework::WM_CLOSE)) {
        std::_Exit(128 + received);
      }
    }
  }).detach();
}

#ifdef Q7_OVERRIDE_TIME_SCALE_SWITCH
// Only the test build of the program (quorin7-test-timescale) has this switch: override durations
// times QUORIN7_OVERRIDE_TIME_SCALE, so tests wait seconds where a person chooses minutes.
void ApplyOverrideTimeScale() {
  if (const char* scale = std::getenv("QUORIN7_OVERRIDE_TIME_SCALE")) control::SetOverrideTimeScale(std::atof(scale));
}
#endif

}  // namespace

int main(int argc, char** argv) {
  WatchStopSignals();
#ifdef Q7_OVERRIDE_TIME_SCALE_SWITCH
  ApplyOverrideTimeScale();
#endif
  control::ControlApp app;
  return app.Main(argc, argv);
}
