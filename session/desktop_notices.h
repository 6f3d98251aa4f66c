#pragma once
// Desktop notifications for the person (the freedesktop notification service,
// org.freedesktop.Notifications on the session bus): a summary and a short text, shown the
// service's usual time. Each is sent without waiting for the service's answer, so a service that
// is slow or missing never holds up the screen; a failure is traced.
//
// Threads: the GTK thread only.
#include <string>

namespace session {

void ShowDesktopNotice(const std::string& summary, const std::string& body);

}  // namespace session
