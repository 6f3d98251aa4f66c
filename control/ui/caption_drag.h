#pragma once
// Dragging a caption-less dialog by any point of its surface: a left-button press or release on
// the dialog is posted back to it as the same non-client message on the caption (HTCAPTION), with
// the click point unchanged (x in the low word, y in the high word of lParam).
//
// Threads: the dialog's owner thread (called from its message map).
#include "framework/core/message.h"
#include "framework/core/window.h"

namespace control {

inline constexpr framework::UINT WM_LBUTTONUP = 0x0202;
inline constexpr framework::UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr framework::UINT WM_NCLBUTTONUP = 0x00A2;
inline constexpr framework::WPARAM HTCAPTION = 2;

// Posts the caption message that stands for a client-area press (WM_LBUTTONDOWN) or release
// (WM_LBUTTONUP) at `point`; returns 0, the message's result.
framework::LRESULT PostCaptionDrag(const framework::Window& dialog, framework::UINT client_message,
                                   framework::LPARAM point);

}  // namespace control
