// quorin7-session: draws the control program's screen in the person's desktop session and sends
// back what the person does (docs/session-program.md).
#include <glib-unix.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "framework/automation/automation_dialog_commands.h"
#include "framework/backend/gtk/gtk_backend.h"
#include "framework/backend/gtk/gtk_web_engine.h"
#include "framework/core/message_loop.h"
#include "framework/core/resource_module.h"
#include "framework/ui/message_box.h"
#include "platform/installed_machine.h"
#include "protocol/layer_identity.h"
#include "session/session_program.h"
#include "session/session_trace.h"

namespace {

constexpr const char* kUsage =
    "usage: quorin7-session [--verbose]\n"
    "       quorin7-session --help\n"
    "\n"
    "Shows the internet filter's screen in this desktop session: its tray icon, the login and\n"
    "blocked-site dialogs, the preferences window with its pages, its message boxes and desktop\n"
    "notices. The filter's control program decides everything; this program draws what it shows\n"
    "and sends back what the person clicks and types. It is started with the session (the desktop's\n"
    "autostart) and connects to the control program of the session, again whenever that one\n"
    "restarts; without one it waits.\n"
    "\n"
    "  --verbose  trace what it does on standard error (QUORIN7_TRACE=1)\n"
    "  --help     show this text and end\n"
    "\n"
    "It finds the control program where the socket layer does: run/ of the machine root given by\n"
    "QUORIN7_MACHINE, else the session's runtime folder; an installed machine's service makes\n"
    "that folder.\n";

constexpr const char* kResourceLibraryName = "quorin7.dll";

// Matches whole arguments only; any other argument is ignored rather than rejected.
bool Has(const std::vector<std::string>& args, const char* word) {
  return std::find(args.begin(), args.end(), word) != args.end();
}

// Each SIGTERM or SIGINT asks the message loop to end. G_SOURCE_CONTINUE keeps the handler
// installed, so a later signal is handled the same way.
gboolean OnStopSignal(gpointer) {
  framework::PostQuitMessage(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Help is handled before the display is opened, so it also works without one.
  if (Has(args, "--help") || Has(args, "-h")) {
    std::cout << kUsage;
    return 0;
  }
  const char* trace = std::getenv("QUORIN7_TRACE");
  // Tracing is on with --verbose or with QUORIN7_TRACE set to exactly "1". Any other value leaves
  // it off.
  if (Has(args, "--verbose") || (trace && std::string(trace) == "1")) session::EnableTrace();
  // Before the first thread: the engine reads it with the first page.
  framework::SetWebEngineEnvironment();
  // Without a display the program ends with code 1 at once and does not wait for one.
  if (!framework::StartGtkBackend()) {
    std::cerr << "quorin7-session: no display to draw on (DISPLAY or WAYLAND_DISPLAY)\n";
    return 1;
  }
  framework::SetAppName("Quorin7");
  framework::ResourceLoadError error;
  // A library that fails to load is not fatal: the error is printed and the program runs on
  // without its resources.
  if (auto module = framework::ResourceModule::Load(kResourceLibraryName, error)) {
    framework::SetAppResourceModule(module);
  } else {
    std::cerr << "quorin7-session: " << kResourceLibraryName << " cannot be loaded (" << error.text
              << "): pictures and pages will be missing\n";
  }
  framework::UseWebEngineViews();
  // Its own dialogs (the trace's save dialog) for uictl, when the environment asks for it.
  framework::StartUiAutomation();

  // On an installed machine the session's control program is the service's, whatever the
  // environment says.
  platform::FollowInstalledMachineUnlessPrivate(protocol::kLayerProviderId);
  session::SessionProgram program;
  program.Start();
  // The handlers take effect only while the message loop below is running.
  g_unix_signal_add(SIGTERM, OnStopSignal, nullptr);
  g_unix_signal_add(SIGINT, OnStopSignal, nullptr);
  // The program's exit code is whatever the message loop returns once a quit is posted.
  const int code = framework::RunMessageLoop();
  session::Trace("ended");
  return code;
}
