#pragma once
// The session program's parts, joined: the connection to the control program (control_link.h)
// feeds its screen (remote_screen.h), its requests for files (person_files.h), its notices
// (desktop_notices.h) and the programs it asks to be started as the person (the help page, a
// mailto: address, the maintenance command: platform::ShellOpen and ShellRun here, with this
// person's opener). A message that does not decode is dropped and traced; nothing that comes
// over the socket can end the program.
//
// Threads: the GTK thread only.
#include <nlohmann/json.hpp>

#include "session/control_link.h"
#include "session/person_files.h"
#include "session/remote_screen.h"

namespace session {

class SessionProgram {
 public:
  SessionProgram();
  SessionProgram(const SessionProgram&) = delete;
  SessionProgram& operator=(const SessionProgram&) = delete;

  void Start();

 private:
  void OnMessage(const nlohmann::json& message);
  void OnConnectionChange();

  ControlLink link_;
  RemoteScreen screen_;
  PersonFiles files_;
};

}  // namespace session
