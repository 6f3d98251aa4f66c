#pragma once
// The session program's trace on stderr ("quorin7-session: ..."): off unless --verbose or
// QUORIN7_TRACE=1, as the control program's.
//
// Threads: any.
#include <string>

namespace session {

void EnableTrace();
void Trace(const std::string& line);

}  // namespace session
