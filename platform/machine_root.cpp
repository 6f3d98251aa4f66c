#include "platform/machine_root.h"

#include <cstdlib>
#include <pwd.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

// The installed package's machine root: machine-wide state in the system's place for it. It is
// the default only while it exists, so a machine without the package keeps per-user roots.
constexpr const char* kInstalledRoot = "/var/lib/quorin7";

std::filesystem::path DefaultRoot() {
  std::error_code ec;
  if (std::filesystem::is_directory(kInstalledRoot, ec)) return kInstalledRoot;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
    return std::filesystem::path(state) / "quorin7" / "machine";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : "/tmp";
  }
  return std::filesystem::path(home) / ".local" / "state" / "quorin7" / "machine";
}

// Creates the directory (and its parents) owner-only; the root is the security boundary of the
// window endpoints and named objects under it.
const std::filesystem::path& Ensure(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return dir;
  std::filesystem::create_directories(dir, ec);
  if (ec && !std::filesystem::is_directory(dir))
    throw std::runtime_error("cannot create machine directory " + dir.string() + ": " + ec.message());
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  return dir;
}

}  // namespace

std::filesystem::path MachineRootPath() {
  const char* env = std::getenv("QUORIN7_MACHINE");
  return env && *env ? std::filesystem::path(env) : DefaultRoot();
}

std::filesystem::path MachineRoot() { return Ensure(MachineRootPath()); }

std::filesystem::path WindowsDirectory() { return Ensure(MachineRoot() / "Windows"); }

std::filesystem::path RunDirectory() { return Ensure(MachineRoot() / "run"); }

}  // namespace platform
