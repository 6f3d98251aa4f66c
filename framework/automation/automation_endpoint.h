#pragma once
// The process's UI automation endpoint: a Unix stream socket at
// platform::RunDirectory()/automation/<pid>.sock (directory and socket owner-only; peers must run
// under the same uid, checked with SO_PEERCRED). Each connection carries one request line (a JSON
// object, automation_commands.h) and gets one reply line; `uictl` is its client
// (automation_client.h).
//
// A program with a user interface calls StartAutomationEndpoint once its UI exists (the control
// program after creating its main window); a process without UI serves nothing. The endpoint is
// served by a thread of its own and ends with StopAutomationEndpoint or at process exit, removing
// its socket file. Thread-safe.
namespace framework {

// Starts serving (idempotent); false when the socket cannot be created.
bool StartAutomationEndpoint();
void StopAutomationEndpoint();

}  // namespace framework
