/*
 * Runs the control program's start-up, in a fixed order, while holding the single-instance
 * semaphore. It first handles "-install" and hand-over to a resident window. Then it starts the UI
 * backend and installs the UI hooks, loads the resource library and configures the verdict
 * workers. Last, it creates and advertises the state server window and starts filtering. Once the
 * semaphore has been taken, every return path releases it. Success keeps the window in `window_`
 * until ExitInstance destroys it.
 */
#include "control/core/control_app.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/core/control_ui.h"
#include "control/core/verdict_worker.h"
#include "control/layer/layer_installer.h"
#include "control/service/service_query.h"
#include "control/trace/trace.h"
#include "control/ui/blocked_site_dialog.h"
#include "control/ui/login_dialog.h"
#include "control/ui/preferences_host.h"
#include "control/ui/session_screen.h"
#include "control/ui/tray_icon.h"
#include "framework/automation/automation_dialog_commands.h"
#include "framework/backend/gtk/gtk_web_engine.h"
#include "framework/backend/ui_backend.h"
#include "framework/core/find_window.h"
#include "framework/core/remote_endpoint.h"
#include "framework/core/resource_module.h"
#include "framework/ui/message_box.h"
#include "framework/ui/proxy_credentials_dialog.h"
#include "platform/connectivity.h"
#include "platform/named_semaphore.h"
#include "protocol/wire.h"

namespace control {
namespace {

// A substring test on the whole command line, so a word also counts when it appears inside a
// longer argument.
bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

}  // namespace

bool ControlApp::InitInstance() {
  const std::string line = command_line();
  const char* trace = std::getenv("QUORIN7_TRACE");
  // Only the exact value "1" of the variable enables tracing.
  if (Contains(line, "--verbose") || (trace && std::string(trace) == "1")) EnableTrace();

  platform::NamedSemaphore gate = platform::NamedSemaphore::Create(kControlSemaphoreName, 1, 1);
  // A timeout or failure returns without releasing, because this process does not hold the
  // semaphore.
  if (gate.Wait(kControlSemaphoreWaitMs) != platform::WaitResult::kSignaled) return false;
  // Must run on every return after a successful wait; otherwise the next start waits the full
  // 10000 ms and ends.
  auto release_gate = [&gate] {
    gate.Release(1);
    gate.Close();
  };

  if (Contains(line, "-install")) {
    LayerInstaller installer;
    installer.InstallLayer();
    release_gate();
    return false;
  }

  // The resident window is attached to a temporary Window only for the synchronous call, then
  // detached again.
  if (framework::HWND resident = framework::FindWindow(protocol::kWindowTitle)) {
    if (!Contains(line, "-nopreferences")) {
      framework::Window handle;
      handle.Attach(resident);
      handle.SendMessage(protocol::kMsgOpenPreferences, 0, 0);
      handle.Detach();
    }
    Trace("handed over to the resident instance");
    release_gate();
    return false;
  }

  // The backend is chosen before anything is drawn: GTK gets web-engine views and the session
  // backend gets the session screen.
  const framework::UiBackend backend = framework::StartUiBackend(/*serves_session=*/true);
  if (backend == framework::UiBackend::kGtk) framework::UseWebEngineViews();
  if (backend == framework::UiBackend::kSession) UseSessionScreen();
  // A headless start installs no dial prompt.
  if (backend != framework::UiBackend::kHeadless) {
    // Someone is at the desktop: dialling on the "prompt" setting asks them first.
    platform::SetDialPrompt([] {
      return framework::MessageBox(0, "Dial your Internet connection now?", "Dial-up Connection",
                                   framework::MB_YESNO | framework::MB_ICONQUESTION) == framework::IDYES;
    });
  }
  framework::SetAppName(kAppName);
  framework::StartUiAutomation();
  framework::InstallProxyCredentialsDialog();
  // An empty caption goes to the framework's application box; any other caption gets a plain box
  // with that caption.
  UiHooks().message_box = [](const std::string& text, const std::string& caption, unsigned type) {
    return caption.empty() ? framework::AppMessageBox(text, type) : framework::MessageBox(0, text, caption, type);
  };
  if (!LoadResourceLibrary()) {
    MessageBox("Unable to locate quorin7.dll. Please reinstall your internet filtering software.", "",
               framework::MB_OK | framework::MB_ICONHAND);
    release_gate();
    return false;
  }
  // tell_blocked is set only for the session backend; other backends get an empty function.
  SetVerdictWorkerEnvironment({
      .endpoint = [] { return ServiceEndpoint::FromAppResources(); },
      .show_blocked_site = ShowBlockedSiteDialog,
      .show_message = [](const std::string& text) { MessageBox(text, "", framework::MB_OK); },
      .tell_blocked = backend == framework::UiBackend::kSession
                          ? [](const std::string& site) { TellBlockedSite(kAppName, site); }
                          : std::function<void(const std::string&)>(),
  });

  // The main window is set before Create and cleared again on failure, so main_window() never
  // points at a destroyed object.
  window_ = std::make_unique<StateServerWindow>();
  SetMainWindow(window_.get());
  if (!window_->Create(protocol::kWindowTitle)) {
    SetMainWindow(nullptr);
    window_.reset();
    release_gate();
    return false;
  }
  // The session's one control window: every fresh program's layer looks for it.
  framework::RemoteEndpoint::Instance().Advertise(window_->hwnd());
  // The hooks capture `this` and read `window_` when they are called, so they are installed only
  // after the window exists.
  UiHooks().run_login_dialog = [this] {
    LoginDialog dialog(window_->user_list(), window_->settings().values().last_user,
                       [this](const std::string& form_text) { return window_->UserLogin(form_text); });
    return static_cast<int>(dialog.DoModal());
  };
  UiHooks().notify_icon_callback = [this](framework::WPARAM wParam, framework::LPARAM lParam) {
    OnTrayIconCallback(window_->hwnd(), wParam, lParam, window_->logged_in());
  };
  InstallPreferencesWindow(*window_);
  window_->StartFiltering();
  // The semaphore is released only after the window exists and filtering has started, so a second
  // start that gets it finds the window and hands over.
  release_gate();
  return true;
}

int ControlApp::ExitInstance() {
  if (window_) {
    // The main window is cleared only when it is still this one.
    if (main_window() == window_.get()) SetMainWindow(nullptr);
    window_->DestroyWindow();
    window_.reset();
  }
  Trace("ended");
  return Application::ExitInstance();
}

bool ControlApp::LoadResourceLibrary() {
  framework::ResourceLoadError error;
  std::shared_ptr<const framework::ResourceModule> module =
      framework::ResourceModule::Load(kResourceLibraryName, error);
  if (module) {
    framework::SetAppResourceModule(module);
    SetResourceModule(const_cast<framework::ResourceModule*>(module.get()));
    return true;
  }
  // "Error num: " plus an unsigned long fits in 32 bytes; snprintf would truncate anything longer.
  char code[32];
  std::snprintf(code, sizeof code, "Error num: %lu", error.code);
  MessageBox(code, "", framework::MB_OK);
  MessageBox(error.text, "Error", framework::MB_ICONINFORMATION);
  return false;
}

}  // namespace control
