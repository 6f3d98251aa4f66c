#pragma once
// The user whose session this process serves: the person at the screen, whose session program
// may connect to the control program's UI endpoint (framework/backend/session/session_endpoint.h).
// A control program started for a session by the system service (`--session-of U`, run as the
// service's user) serves user U; any other process serves its own user.
//
// Threads: any.
#include <sys/types.h>

namespace platform {

uid_t SessionUserId();

}  // namespace platform
