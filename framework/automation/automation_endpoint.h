#pragma once
// The process's UI automation endpoint: a Unix stream socket at
// platform::RunDirectory()/automation/<pid>.sock (directory and socket owner-only; peers must run
// under the same uid, checked with SO_PEERCRED). Each connection carries one request line (a JSON
// object, automation_commands.h) and gets one reply line; `uictl` is its client
// (automation_client.h).
//
// Whoever reaches the endpoint can read and drive every window of the process, so a program serves
// it only when its environment asks for it with QUORIN7_UI_AUTOMATION=1 (tests and operators do);
// otherwise StartAutomationEndpoint does nothing. A program with a user interface calls it once
// its UI exists (the control program after creating its main window); a process without UI
// serves nothing. The endpoint accepts on a thread of its own and serves each connection on
// another, so requests run concurrently: one that waits (a click whose handler opens a modal
// message box) does not hold back the request that answers the box. It ends with
// StopAutomationEndpoint or at process exit, removing its socket file. Thread-safe.
namespace framework {

inline constexpr const char* kUiAutomationVariable = "QUORIN7_UI_AUTOMATION";

// True when the environment asks for the endpoint (kUiAutomationVariable is "1").
bool UiAutomationRequested();
// Starts serving when UiAutomationRequested (idempotent); false when it is not requested or the
// socket cannot be created.
bool StartAutomationEndpoint();
void StopAutomationEndpoint();

}  // namespace framework
