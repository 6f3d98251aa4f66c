#pragma once
// The session's screen, the control program's side. The control program may run as another user
// than the person it filters (the system service's user) and then has no display: its UI model is
// kept in memory as headless, and a program in the person's session (quorin7-session) draws it and
// sends back what the person does. This endpoint serves those programs (docs/session-program.md):
//
// - a Unix stream socket, RunDirectory()/session.sock (owner-only), whose peers must run as the
//   session's user (platform::SessionUserId(), checked with SO_PEERCRED);
// - any number of connected session programs (one person may have several desktop sessions);
//   each gets the whole screen (screen_state.h) when it connects and again whenever the model
//   notes a change, and an answer (the screen, with the number of its last input taken) after
//   each batch of its input;
// - what they send is a person's input (person_input.h), applied through ApplyPersonInput, and
//   the answers to what this side asked of them (a save dialog, a file opened as the person);
//   anything else is dropped, as is every message that does not decode;
// - HTML views are the headless model recording the owner's edits (recording_html_view.h); the
//   session program shows the same address and makes the same edits;
// - ShellOpen and ShellRun go to the session program that last gave input (else the first one)
//   and are started there as the person (platform::ForwardShellRequests); with none connected
//   they are dropped and traced.
//
// With no session program connected the model runs exactly as headless: dialogs wait as they
// would for a person; a program that connects later gets the current screen.
//
// Threads: StartSessionEndpoint on the main thread, which then applies every input and captures
// every screen (from its message loops, through a hidden window's posted messages, as a person's
// input arrives in Windows). Sockets are served by a thread of their own, so a session program
// that stops reading never holds up the main thread. The other functions: see each.
#include <functional>
#include <optional>
#include <string>

#include "framework/core/message.h"
#include "platform/unique_fd.h"

namespace framework {

// Starts serving (idempotent); false when the socket cannot be made.
bool StartSessionEndpoint();
// Stops serving and removes the socket; also run at exit.
void StopSessionEndpoint();
// Where the endpoint reports what it dropped (a refused input, a message that does not decode,
// a shell request with no session program). Set once after the start; stderr until then.
void SetSessionTrace(std::function<void(const std::string& line)> trace);

// Any thread: a desktop notification for the person, to every connected session program; false
// when none is connected (the notice is dropped).
bool SendSessionNotice(const std::string& summary, const std::string& body);

// The save-file dialog of the session program (it browses the person's folders and opens the file
// as the person). Main thread: shows it in every connected session program (one that connects
// meanwhile gets it too), disables `owner` meanwhile as a modal dialog does, and waits in a modal
// loop until one of them answers. The chosen file's full path and a descriptor open for appending
// (a regular file, writable), or nullopt when the person cancelled or the loop was asked to quit.
struct SessionSaveDialog {
  std::string default_ext;
  std::string file_name;  // may hold a folder
  DWORD flags = 0;
  std::string filter;
  std::string title;
};
struct SessionFile {
  std::string path;
  platform::UniqueFd descriptor;
};
std::optional<SessionFile> RunSessionSaveDialog(HWND owner, const SessionSaveDialog& dialog);

// Main thread: asks the session programs, now and as they connect, to open `path` for appending as
// the person; `opened` runs on the main thread with the first descriptor one of them sends (a
// regular file, writable). A new request replaces one not yet answered; CancelSessionFile drops it.
void RequestSessionFile(const std::string& path, std::function<void(platform::UniqueFd)> opened);
void CancelSessionFile();

}  // namespace framework
