#pragma once
// The debug switch: whether the program writes its trace into a file the user chose, kept across
// restarts in the registry values DEBUG and DEBUG_PATH under the settings key. The preferences
// window's "&Debug" menu turns it on and off (control/ui/debug_log.h).
//
// While the switch is on (DEBUG non-zero and DEBUG_PATH set) the program writes its trace into the
// file at the debug path (debug_trace.h); switching on starts a new section of that file with
// string 122 ("Debug File Started: ") and the time, switching off closes it.
//
// Threads: everything here runs on the main thread (the trace itself is written from any thread).
#include <cstdint>
#include <functional>
#include <string>

#include "control/service/settings_store.h"
#include "platform/unique_fd.h"

namespace control {

// Where the trace file is opened when this program must not follow a path itself: the control
// program of the session's screen runs as another user than the person, so a path the person chose
// could name a file only this program may write; the person's session program opens the file as
// the person. Empty members: the file is opened by its path here.
struct DebugFileOpener {
  // Asks for the file at `path` to be opened for appending (at start with DEBUG on); `opened` runs
  // on the main thread when it is. The trace holds its lines until then.
  std::function<void(const std::string& path, std::function<void(platform::UniqueFd)> opened)> reopen;
  // Drops a request of `reopen` not yet answered (the switch went off, or to another file).
  std::function<void()> forget;
};
// Installs the opener (before InitDebugSwitch).
void SetDebugFileOpener(DebugFileOpener opener);

// Resource string of the trace file's section header.
inline constexpr std::uint32_t kDebugHeaderString = 122;

// Start-up: takes the switch, the path and the data folder from the settings just read (debug on
// only with both DEBUG and DEBUG_PATH) and starts the trace file when on.
void InitDebugSwitch(const Settings& settings);

bool DebugOn();
// The debug path in memory (kept after switching off, as the registry value is deleted).
const std::string& DebugPath();
// The data folder the settings named at start-up (where the file is offered by default).
const std::string& DebugDataFolder();

// On with `path`: DEBUG = 1 and DEBUG_PATH written, the trace started in that file, or in `file`
// when it holds one (the file at `path`, opened elsewhere for appending).
void SwitchDebugOn(const std::string& path, platform::UniqueFd file = platform::UniqueFd());
// Off: DEBUG = 0 written and DEBUG_PATH deleted (also when the switch was already off), the trace
// file closed.
void SwitchDebugOff();

}  // namespace control
