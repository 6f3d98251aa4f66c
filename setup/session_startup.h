#pragma once
// The session start-up that quorin7-setup installs under a system configuration folder (/etc):
//   xdg/autostart/quorin7.desktop      starts quorin7 at every desktop login (a private root)
//     or xdg/autostart/quorin7-session.desktop
//                                      starts the session program quorin7-session, which draws
//                                      the screen of the control program that the system service
//                                      runs for the user (the installed machine)
//   environment.d/60-quorin7.conf      LD_PRELOAD and QUORIN7_MACHINE for the systemd user session
//   profile.d/quorin7.sh               the same for login shells, only while the layer file exists
// Written after the layer is installed and removed only after the guarded uninstall allowed it.
#include <filesystem>
#include <string>

namespace setup {

struct SessionStartup {
  std::filesystem::path sysconf;        // "/etc", or a test's own folder
  std::filesystem::path layer;          // the placed socket layer
  std::filesystem::path machine_root;   // what the session's programs must use as their root
  bool service_runs_control = false;    // the system service runs the control programs
};

// Writes the three files; false (with the reason on stderr) when one cannot be written.
bool WriteSessionStartup(const SessionStartup& startup);

// Removes the files (either autostart entry); missing ones are no error.
void RemoveSessionStartup(const std::filesystem::path& sysconf);

}  // namespace setup
