#pragma once
// Message numbers registered by name, the same in every process of the machine root.
#include <string>

#include "framework/core/message.h"

namespace framework {

// The number of the message called `name` (ASCII case-insensitive), between 0xC000 and 0xFFFF,
// registering it on first use; 0 for an empty name, a name holding a line break, or when the
// range is used up. The names live in run/registered_messages under the machine root, one per
// line in registration order (line n is 0xC000 + n), changed under an exclusive flock.
// Thread-safe; answers are cached per machine root.
UINT RegisterWindowMessage(const std::string& name);

}  // namespace framework
