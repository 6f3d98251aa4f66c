#pragma once
// Finding titled top-level windows of every process of the machine root (window_directory.h).
#include <string>

#include "framework/core/message.h"

namespace framework {

// A top-level window whose title equals `title` (ASCII case-insensitive, as on Windows): one of
// this process first, else one of another live process; 0 when there is none or `title` is empty.
// The class name of the Windows call is not needed: only titles identify windows here.
HWND FindWindow(const std::string& title);
// Whether `hwnd` is a live window: of this process, or a titled top-level window of another.
bool IsWindow(HWND hwnd);
// Whether the process of `hwnd` opens named events and semaphores from the session's object
// table. A process of an earlier build, still running after an upgrade, looks only for the file
// objects of its time (platform/named_object.h): an event made for it must be such a file.
bool OpensObjectsFromTable(HWND hwnd);

}  // namespace framework
