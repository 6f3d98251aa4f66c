#pragma once
// Which backend draws the UI model: GTK when the process has a display, headless otherwise (tests,
// servers). QUORIN7_UI=gtk or QUORIN7_UI=headless forces one; QUORIN7_UI=session keeps the model
// as headless and serves it to the program that draws it in the person's session
// (backend/session/session_endpoint.h), whose HTML views record what their owner does to a page
// (recording_html_view.h). Any other value is ignored.
//
// Threads: StartUiBackend on the main thread, before any window is created.
#include <functional>

namespace framework {

enum class UiBackend { kHeadless, kGtk, kSession };

// The environment variable that forces a backend.
inline constexpr const char* kUiBackendVariable = "QUORIN7_UI";

// The backend the environment asks for; `lookup` reads a variable (null when it is not set).
UiBackend ChooseUiBackend(const std::function<const char*(const char*)>& lookup);

// Starts the backend chosen from the process's environment and returns the one in use: headless
// when GTK was chosen but cannot reach its display, or the session's endpoint cannot be made. Only
// a program that `serves_session` (the control program) serves its screen to a session program;
// any other (the install library in its setup program) takes "session" as no choice made.
UiBackend StartUiBackend(bool serves_session = false);

}  // namespace framework
