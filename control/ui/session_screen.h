#pragma once
// What the control program hands to the person's session program besides its screen, when that
// program draws it (QUORIN7_UI=session, framework/backend/session/session_endpoint.h):
//   - the debug trace's save dialog and file (debug_log.h): the session program shows the dialog
//     and opens the file as the person, and again at the next start while DEBUG is on;
//   - a desktop notice for each request blocked while the blocked-site dialog is off, since a
//     browser shows a blocked HTTPS site only as a reset: at most one a site a minute
//     (blocked_notice_limiter.h); with no session program connected it is dropped and traced;
//   - the endpoint's own trace (control/trace/trace.h).
//
// Threads: UseSessionScreen on the main thread before the settings are read; TellBlockedSite from
// any thread (the verdict workers').
#include <string>

namespace control {

void UseSessionScreen();

// A notice with `summary` (the product's name) and "Blocked: SITE" as its text.
void TellBlockedSite(const std::string& summary, const std::string& site);

}  // namespace control
