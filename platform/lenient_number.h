#pragma once
// Numbers inside texts are read leniently, as the system's C library reads them with atoi/atol:
// leading white space is skipped, an optional sign and then as many decimal digits as follow are
// taken; anything else ends the number, and a text without digits reads as 0. Values beyond 32
// bits wrap around modulo 2^32 (so "4294967295" reads as -1), which keeps every category bit that
// a service sends as an unsigned number. The control program reads its service answers, rules and
// the layer's process-id texts this way, and the layer's protocol client reads the process id it
// sends the same way. Pure; thread-safe.
#include <cstdint>
#include <string_view>

namespace platform {

std::int32_t AtoiLike(std::string_view text);

}  // namespace platform
