#pragma once
// The debug switches: the preferences window's "&Debug" popup with "&Start Debug..." and
// "St&op Debug", the process-wide switch (debug on, debug path) they change, and the registry
// values DEBUG and DEBUG_PATH under the settings key that keep it across restarts.
//
// While the switch is on (DEBUG non-zero and DEBUG_PATH set) the program writes its trace into the
// file at the debug path (debug_trace.h); switching on starts a new section of that file with
// string 122 ("Debug File Started: ") and the time, switching off closes it.
//
// Threads: everything here runs on the main thread (the trace itself is written from any thread).
#include <cstdint>
#include <string>

#include "control/service/settings_store.h"
#include "framework/core/message.h"
#include "framework/ui/menu.h"

namespace control {

// Commands of the preferences window's "&Debug" popup (menu 1042).
inline constexpr framework::UINT kCmdStartDebug = 32787;
inline constexpr framework::UINT kCmdStopDebug = 32788;

// Resource strings of the save dialog and of the trace header.
inline constexpr std::uint32_t kDebugFilterString = 120;
inline constexpr std::uint32_t kDebugDialogTitleString = 121;
inline constexpr std::uint32_t kDebugHeaderString = 122;

// Start-up: takes the switch, the path and the data folder from the settings just read (debug on
// only with both DEBUG and DEBUG_PATH) and starts the trace file when on.
void InitDebugSwitch(const Settings& settings);

bool DebugOn();
// The debug path in memory (kept after Stop Debug, as the registry value is deleted).
const std::string& DebugPath();

// Sets the "&Debug" popup's state in `menu` (a menu bar or popup holding the two commands): with
// debug on, "&Start Debug..." grayed and disabled and "St&op Debug" enabled; the reverse when off.
// Call when the preferences window creates its menu.
void UpdateDebugMenu(framework::Menu& menu);

// "&Start Debug...": runs the save-file dialog (owner `owner`, title string 121, filter string
// 120, default extension ".txt", initial file debug.txt in the data folder, no overwrite prompt).
// On Save: `menu` (may be null) updated, the switch on with the chosen path, DEBUG = 1 and
// DEBUG_PATH written, the trace started in that file. On Cancel nothing changes. Returns whether a
// file was chosen.
bool StartDebug(framework::HWND owner, framework::Menu* menu);

// "St&op Debug": `menu` (may be null) updated, the switch off, DEBUG = 0 written and DEBUG_PATH
// deleted (also when the switch was already off), the trace file closed.
void StopDebug(framework::Menu* menu);

}  // namespace control
