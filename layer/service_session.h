#pragma once
// The socket layer on the installed machine asks the system service about its user's session
// when it finds no control program (platform/service_request.h): the question also starts the
// user's control program where no login manager told the service of the session.
namespace layer {

// Whether the service said that this process's user is not filtered. Asked on a miss, at most
// once per kControlGraceMs while the answer is another (or none, as when the service is down);
// once "unfiltered", remembered for the life of the process. Only for the installed machine.
bool UserUnfiltered();

}  // namespace layer
