// quorin7: the control program (see control_app.h).
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/core/command_line_answers.h"
#include "control/core/control_app.h"
#include "control/core/installed_start.h"
#include "control/ui/blocked_site_dialog.h"
#include "framework/backend/gtk/gtk_web_engine.h"
#include "framework/core/send_message.h"
#include "framework/core/window.h"

namespace {

pthread_t stop_watcher;

// A stop signal that reaches another thread goes on to the watcher. Libraries may start threads
// before main blocks the signals (the browser engine's library does), and those threads take the
// signals too.
void ForwardToWatcher(int signal) { pthread_kill(stop_watcher, signal); }

// SIGINT and SIGTERM end the resident instance through its window (WM_CLOSE destroys it, which
// ends the message loop and runs the normal exit); before the window exists they end the process.
void WatchStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread watcher([signals] {
    for (;;) {
      int received = 0;
      if (sigwait(&signals, &received) != 0) continue;
      framework::Application* app = framework::GetApp();
      framework::Window* window = app ? app->main_window() : nullptr;
      if (window == nullptr || !framework::PostMessage(window->hwnd(), framework::WM_CLOSE)) {
        std::_Exit(128 + received);
      }
    }
  });
  stop_watcher = watcher.native_handle();
  watcher.detach();
  struct sigaction forward {};
  forward.sa_handler = ForwardToWatcher;
  sigemptyset(&forward.sa_mask);
  forward.sa_flags = SA_RESTART;
  sigaction(SIGINT, &forward, nullptr);
  sigaction(SIGTERM, &forward, nullptr);
}

#ifdef Q7_OVERRIDE_TIME_SCALE_SWITCH
// Only the test build of the program (quorin7-test-timescale) has this switch: override durations
// times QUORIN7_OVERRIDE_TIME_SCALE, so tests wait seconds where a person chooses minutes.
void ApplyOverrideTimeScale() {
  if (const char* scale = std::getenv("QUORIN7_OVERRIDE_TIME_SCALE")) control::SetOverrideTimeScale(std::atof(scale));
}
#endif

// Every waiting request holds descriptors here (the layer's connection and its event), and a
// family's browsers open thousands of connections: take as many descriptors as Linux allows, the
// soft limit up to the hard one, and more where the process may raise the hard limit.
void RaiseDescriptorLimit() {
  constexpr rlim_t kWanted = 1 << 16;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kWanted) {
    rlimit raised{kWanted, kWanted};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
  }
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before any other work: no semaphore, no window, no signal watcher.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (std::optional<int> code = control::AnswerInfoSwitches(args)) return *code;
  if (std::optional<int> code = control::StartOnInstalledMachine(args)) return *code;
  if (control::ReportMissingSetup(args)) return 1;
  RaiseDescriptorLimit();
  // Before the first thread: the engine reads it when the preferences window first opens.
  framework::SetWebEngineEnvironment();
  WatchStopSignals();
#ifdef Q7_OVERRIDE_TIME_SCALE_SWITCH
  ApplyOverrideTimeScale();
#endif
  control::ControlApp app;
  return app.Main(argc, argv);
}
