#pragma once
// The fixed names and numbers of the layer protocol, the conversation between the socket layer (in
// every program that opens sockets) and the control program's hidden window:
//
//   1. The layer creates its named event (event_name.h) and finds the window by its title.
//   2. It sends WM_COPYDATA in the text form (dwData = request number, payload "PID TEXT",
//      text_form.h) or the record form (dwData = 0, payload a ConnectionRecord,
//      connection_record.h). The result is 1 (accepted: a verdict will be stored and the event
//      signalled) or 0 (refused: nothing follows).
//   3. After the event is signalled it sends kMsgQueryVerdict (wParam = process id, lParam =
//      request number) and gets the verdict, which is removed with that read (no verdict: 0).
//      After kVerdictAsking the event is signalled once more when the final verdict is stored.
//
// exchange.h is the client side of this conversation, layer_message.h the window's decoding.
#include <cstdint>

#include "framework/core/message.h"

namespace protocol {

// The title of the control program's window, the one every sender finds it by.
inline constexpr const char* kWindowTitle = "StateServer";
// The first part of every event name.
inline constexpr const char* kEventPrefix = "Layer->SSEvent";

// Messages of the window that other programs send or post.
inline constexpr framework::UINT kMsgOpenPreferences = 0x800A;  // a second start of the control program
inline constexpr framework::UINT kMsgQueryVerdict = 0x8011;     // the layer: wParam pid, lParam number
inline constexpr framework::UINT kMsgUninstallNotice = 0x8016;  // the install library, posted

// The verdicts the control program stores for the layer. A connection rule's action number may be
// stored as well; every value other than kVerdictBlock lets the request pass.
enum Verdict : std::int32_t {
  kVerdictBlock = 0,
  kVerdictAllow = 1,
  kVerdictAllowAfterQuery = 2,  // allowed after the service was asked about a connection
  kVerdictAsking = 7,           // blocked, the user is being asked; the final verdict follows
};

}  // namespace protocol
