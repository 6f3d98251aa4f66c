#pragma once
// The preferences window's "&Debug" popup with "&Start Debug..." and "St&op Debug", which turn the
// debug switch (control/trace/debug_switch.h) on and off.
//
// Threads: everything here runs on the main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "control/trace/debug_switch.h"
#include "framework/core/message.h"
#include "framework/ui/menu.h"
#include "platform/unique_fd.h"

namespace control {

// Where "&Start Debug..." runs its save dialog when this program must not browse the person's
// folders or open a path itself (the control program of the session's screen): the person's
// session program shows it and opens the chosen file as the person. Empty: the dialog here.
struct DebugFileRequest {
  std::string default_ext;
  std::string file_name;
  framework::DWORD flags = 0;
  std::string filter;
  std::string title;
};
struct ChosenDebugFile {
  std::string path;
  platform::UniqueFd file;  // open for appending; empty: to be opened by its path
};
using DebugFileChooser = std::function<std::optional<ChosenDebugFile>(framework::HWND owner, const DebugFileRequest&)>;
void SetDebugFileChooser(DebugFileChooser chooser);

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
