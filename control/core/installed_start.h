#pragma once
// How quorin7 starts on the installed machine, where the system service runs the control program
// of every filtered user's session (docs/system-service.md). Decided in main before anything else.
#include <optional>
#include <string>
#include <vector>

namespace control {

// "--session-of UID": the process serves that user's session in the service's folders; honoured
// only for the service's user (platform::ServeSessionOf), refused with a message on stderr
// otherwise. The process is made undumpable: its user's programs must not read its memory.
//
// Without it, once the installed root's catalog holds the layer (and no private root is named):
// a user's quorin7 never becomes the session's judge. It hands over to the session's control
// program as a second start does (0x800A unless "-nopreferences"), or, when there is none, asks
// the service for the session and says what it answered. "-install" (root's setup) goes on.
//
// Returns the exit code when the process must end here; nothing when it goes on as the control
// program.
std::optional<int> StartOnInstalledMachine(const std::vector<std::string>& args);

}  // namespace control
