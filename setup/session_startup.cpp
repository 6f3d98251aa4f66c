/*
 * Writes and removes the files that make each desktop login start the filter's program and put the
 * socket layer into the session's programs. WriteSessionStartup builds three texts from a
 * SessionStartup and hands each to Write, which creates the parent folders and makes the file
 * readable by every user. service_runs_control picks which of the two autostart entries is
 * written. The other one is removed first, so at most one is left behind.
 */
#include "setup/session_startup.h"

#include <fstream>
#include <iostream>

namespace setup {
namespace {

namespace fs = std::filesystem;

fs::path Autostart(const fs::path& sysconf) { return sysconf / "xdg" / "autostart" / "quorin7.desktop"; }
fs::path SessionAutostart(const fs::path& sysconf) { return sysconf / "xdg" / "autostart" / "quorin7-session.desktop"; }
fs::path Environment(const fs::path& sysconf) { return sysconf / "environment.d" / "60-quorin7.conf"; }
fs::path Profile(const fs::path& sysconf) { return sysconf / "profile.d" / "quorin7.sh"; }

// Errors from create_directories are dropped on purpose: a folder that could not be made shows up
// as the stream failing, and that is reported once.
bool Write(const fs::path& file, const std::string& text) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  std::ofstream out(file, std::ios::trunc);
  out << text;
  out.close();
  // This is checked after close so that a failed flush of the buffered text also counts as a
  // failed write.
  if (!out) {
    std::cerr << "quorin7-setup: cannot write " << file.string() << "\n";
    return false;
  }
  // Mode 0644 lets every user's session read the files. A failure to set it is ignored and still
  // returns true.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  error);
  return true;
}

// Single-quoted for the shell; paths with a quote in them are quoted piecewise.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  // Each quote closes the quoted string, adds an escaped quote and reopens it, so it's becomes
  // 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

bool WriteSessionStartup(const SessionStartup& startup) {
  const std::string layer = startup.layer.string();
  const std::string root = startup.machine_root.string();
  const std::string desktop = startup.service_runs_control ?
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Quorin7\n"
      "Comment=Internet filter: the screen of the session's control program\n"
      "Exec=quorin7-session\n"
      "Icon=quorin7\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n"
      "X-GNOME-AutoRestart=true\n" :
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Quorin7\n"
      "Comment=Internet filter control program\n"
      "Exec=quorin7 -nopreferences\n"
      "Icon=quorin7\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n";
  // environment.d has no condition of its own: the file exists only while the layer is installed,
  // since the uninstall removes it together with the layer.
  const std::string environment =
      "# Written by quorin7-setup; removed by its uninstall.\n"
      "QUORIN7_MACHINE=" + root + "\n"
      "LD_PRELOAD=" + layer + "${LD_PRELOAD:+:$LD_PRELOAD}\n";
  // The case test keeps the layer from being added twice when LD_PRELOAD already lists it, for
  // example when environment.d put it there. Other preloads are kept after it.
  const std::string profile =
      "# Written by quorin7-setup; removed by its uninstall. The socket layer for the programs of\n"
      "# login shells, only while it is installed.\n"
      "if [ -e " + ShellQuoted(layer) + " ]; then\n"
      "  export QUORIN7_MACHINE=" + ShellQuoted(root) + "\n"
      "  case \":${LD_PRELOAD:-}:\" in\n"
      "    *:" + ShellQuoted(layer) + ":*) ;;\n"
      "    *) export LD_PRELOAD=" + ShellQuoted(layer) + "${LD_PRELOAD:+:$LD_PRELOAD} ;;\n"
      "  esac\n"
      "fi\n";
  // The other autostart entry goes: one program starts at login, whichever of the two applies.
  std::error_code error;
  fs::remove(startup.service_runs_control ? Autostart(startup.sysconf) : SessionAutostart(startup.sysconf), error);
  const fs::path autostart = startup.service_runs_control ? SessionAutostart(startup.sysconf) : Autostart(startup.sysconf);
  // The writes short-circuit: after the first failure the later files are not written, and the
  // files already written stay in place.
  return Write(autostart, desktop) && Write(Environment(startup.sysconf), environment) &&
         Write(Profile(startup.sysconf), profile);
}

// This removes all four possible files whichever were written. Each error is ignored, so missing
// files pass quietly.
void RemoveSessionStartup(const fs::path& sysconf) {
  std::error_code error;
  for (const fs::path& file : {Autostart(sysconf), SessionAutostart(sysconf), Environment(sysconf), Profile(sysconf)})
    fs::remove(file, error);
}

}  // namespace setup
