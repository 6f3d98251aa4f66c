#pragma once
// The preferences window's "&Debug" popup with "&Start Debug..." and "St&op Debug", which turn the
// debug switch (control/trace/debug_switch.h) on and off.
//
// Threads: everything here runs on the main thread.
#include <cstdint>

#include "control/trace/debug_switch.h"
#include "framework/core/message.h"
#include "framework/ui/menu.h"

namespace control {

// Commands of the preferences window's "&Debug" popup (menu 1042).
inline constexpr framework::UINT kCmdStartDebug = 32787;
inline constexpr framework::UINT kCmdStopDebug = 32788;

// Resource strings of the save dialog.
inline constexpr std::uint32_t kDebugFilterString = 120;
inline constexpr std::uint32_t kDebugDialogTitleString = 121;

// Sets the "&Debug" popup's state in `menu` (a menu bar or popup holding the two commands): with
// debug on, "&Start Debug..." grayed and disabled and "St&op Debug" enabled; the reverse when off.
// Call when the preferences window creates its menu.
void UpdateDebugMenu(framework::Menu& menu);

// "&Start Debug...": runs the save-file dialog (owner `owner`, title string 121, filter string
// 120, default extension ".txt", initial file debug.txt in the data folder, no overwrite prompt).
// On Save: the switch on with the chosen path (DEBUG = 1 and DEBUG_PATH written, the trace started
// in that file) and `menu` (may be null) updated. On Cancel nothing changes. Returns whether a file
// was chosen.
bool StartDebug(framework::HWND owner, framework::Menu* menu);

// "St&op Debug": the switch off (DEBUG = 0 written and DEBUG_PATH deleted, also when it was
// already off; the trace file closed) and `menu` (may be null) updated.
void StopDebug(framework::Menu* menu);

}  // namespace control
