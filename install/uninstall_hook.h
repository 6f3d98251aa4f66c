#pragma once
// The uninstall hook behind UninstInitialize, and the GUID text generator behind GUIDGen.
//
// UninstallHook(mode): for modes other than 2 and 3 with a stored GPW, the PasswordDialog decides
// (correct: the AccountDialog follows, online or not; "Forgot Password": the challenge decides;
// anything else: 0). Modes 2 and 3, or no stored password, go to the challenge authorization
// (challenge_authorization.h). When the uninstall may go on, the running control program gets the
// uninstall notice and the layer is removed before 1 is returned.
//
// Threads: everything runs on the calling thread (the dialogs are modal, the requests block).
// The library keeps no state between calls.
#include <cstdint>

namespace install {

std::int32_t UninstallHook(std::int32_t mode);

// Posts the uninstall notice (protocol::kMsgUninstallNotice, wParam 0, lParam 0) to the control
// program's window when there is one; neither waits nor expects a reply.
void SendUninstallNotice();

// Deletes "Software\Microsoft\Compliance" (result ignored) and runs RemoveLayer; writes "Layer
// removed" (no line end) to standard output only when RemoveLayer found the record key.
void RunRemoval();

// Writes a new GUID as 38 characters and a terminating zero (third group in lowercase digits,
// the rest uppercase) into `buffer` (at least 39 bytes) and returns 1; returns 0 with the buffer
// untouched when no GUID could be made.
std::int32_t GuidGen(char* buffer);

}  // namespace install
