#pragma once
// ControlApp: the control program's application object. Once per process start it decides what
// the process does: install the socket layer and end ("-install"), hand over to the resident
// instance and end (it finds the window "StateServer"), or become the resident instance that owns
// the hidden StateServerWindow until its message loop ends.
//
// Single instance: the named semaphore "OrbenixWardlaneControlSemaphore" (count 1, maximum 1) is
// held only while one process runs its start-up; a second process waits up to 10000 ms for it and
// ends silently when it does not get it.
//
// User interface: drawn with GTK when there is a display, headless otherwise (QUORIN7_UI forces
// one, framework/backend/ui_backend.h); QUORIN7_UI=session serves it to quorin7-session in the
// person's session (control/ui/session_screen.h). With someone at a screen, dialling on the
// "prompt" setting asks first. The resident instance serves the UI automation endpoint from before
// it loads quorin7.dll, so its message boxes and dialogs can be answered with uictl whichever
// backend draws them.
// "--verbose" on the command line (or QUORIN7_TRACE=1) traces what the program does on stderr.
//
// Threads: everything here runs on the main thread.
#include <memory>

#include "control/core/state_server_window.h"
#include "framework/core/application.h"

namespace control {

inline constexpr const char* kControlSemaphoreName = "OrbenixWardlaneControlSemaphore";
inline constexpr std::uint32_t kControlSemaphoreWaitMs = 10000;
inline constexpr const char* kResourceLibraryName = "quorin7.dll";
// The application's name: the caption of the framework's message box.
inline constexpr const char* kAppName = "Quorin7";

class ControlApp : public framework::Application {
 public:
  bool InitInstance() override;
  int ExitInstance() override;

  // Loads quorin7.dll and makes it the application's resource module; on failure shows the error
  // code and the loader's text in two message boxes and returns false.
  bool LoadResourceLibrary();

 private:
  std::unique_ptr<StateServerWindow> window_;
};

}  // namespace control
