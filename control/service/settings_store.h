#pragma once
// SettingsStore: the control program's persistent configuration, the values under
// HKEY_LOCAL_MACHINE\Software\Orbenix\WardlaneWin, and their in-memory copies.
//
// The state server window owns one store and uses it from the main thread only; the install
// library reads GROUP and GPW from the registry directly. Read() runs once at start-up; each
// Save... writes only its own values. Registry failures are never reported to the user: a value
// that cannot be read takes its default, and a write whose key cannot be opened for writing
// returns false and writes nothing (the in-memory values stay as set).
//
// In a shared machine root (platform::MachineRootShared(): the installed package's, written by
// its owner and read by every user) the values the program writes go to the settings key of the
// user's own hive and are read from there before the machine's; the machine's settings (GROUP,
// PATH, SUFFIX, MAINTENANCE_REPAIR) come from the machine alone, and a data folder the user may
// not write is replaced by the user's own (UserStateDirectory()/data).
//
// Stored forms: texts are REG_SZ whose size counts the terminating zero (length + 1), except GPW,
// whose size is the text length alone; numbers are 4-byte REG_DWORD. EUP and GPW hold the
// DataFileScrambler's uppercase hex form of the plain text.
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/settings_key.h"

namespace control {

// The settings key, which the install library and the socket layer read as well.
using protocol::kSettingsKey;

// Dial-up policy when the machine is offline (DIAL).
inline constexpr std::int32_t kDialNever = 0;
inline constexpr std::int32_t kDialPrompt = 1;
inline constexpr std::int32_t kDialAuto = 2;

// The in-memory settings. The initial values are those a missing value reads as.
struct Settings {
  std::string group;                // GROUP; empty sets no_group
  std::string maintenance_command;  // MAINTENANCE_REPAIR
  std::string data_folder;          // PATH, ending in "\" when not empty (data_folder.h)
  std::string last_user;            // LAST_USER
  std::string guid;                 // GUID, braced 38-character form
  std::string saved_password;       // EUP, plain
  std::string suffix;               // SUFFIX
  std::int32_t show_tray = 1;       // SHOW_TRAY
  std::int32_t show_blocked = 1;    // SHOW_BLOCKED
  std::int32_t show_taskbar = 0;    // SHOW_TASKBAR
  std::int32_t dial = kDialNever;   // DIAL, 0 to 2
  std::int32_t auto_login = 0;      // AUTO
  std::int32_t debug = 0;           // DEBUG
  std::string debug_path;           // DEBUG_PATH
  bool no_group = false;            // no key, or GROUP empty

  // The debug trace is on only with both a non-zero DEBUG and a DEBUG_PATH.
  bool DebugTraceOn() const { return debug != 0 && !debug_path.empty(); }
};

class SettingsStore {
 public:
  Settings& values() { return values_; }
  const Settings& values() const { return values_; }

  // Reads every value, in the system's order, into the in-memory settings. When the key cannot be
  // opened: no_group is set, group and maintenance command are emptied, nothing else changes.
  // A missing (or over-long) GUID is replaced by a new one, written back at once.
  void Read();
  // Why the last Read found no settings when the registry store itself failed (locked, not
  // openable, damaged): "error N" and the store's reason; empty when the key was read or is
  // simply missing.
  const std::string& read_failure() const { return read_failure_; }

  // SHOW_BLOCKED, SHOW_TRAY, SHOW_TASKBAR, DIAL, in that order.
  bool SaveDisplayOptions() const;
  // LAST_USER.
  bool SaveLastUser() const;
  // Sets auto_login and writes AUTO; on: EUP = the enciphered saved password; off: the saved
  // password is emptied and EUP written as an empty text. The memory changes even when the write
  // fails.
  bool SetAutoLogin(bool on);
  // GPW from its enciphered (hex) text. Static: the password lookup on group.hsh writes it
  // without access to the window's settings.
  static bool SaveGroupPassword(std::string_view enciphered);

 private:
  Settings values_;
  std::string read_failure_;
};

}  // namespace control
