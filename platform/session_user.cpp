/*
 * Returns the process's real user id, as getuid reports it.
 */
#include "platform/session_user.h"

#include <unistd.h>

namespace platform {

uid_t SessionUserId() { return getuid(); }

}  // namespace platform
