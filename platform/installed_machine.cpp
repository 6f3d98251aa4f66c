#include "platform/installed_machine.h"

#include <filesystem>

#include "platform/machine_root.h"
#include "platform/socket_catalog.h"

namespace platform {

bool FollowInstalledMachineWhenSetUp(const Guid& layer) {
  std::error_code error;
  bool held = false;
  if (std::filesystem::exists(std::filesystem::path(kInstalledRoot) / "winsock.db", error)) {
    // Pinned first, so that the catalog read is the installed root's.
    FollowInstalledMachine();
    WCHAR path[MAX_PATH + 1] = {};
    int length = MAX_PATH + 1;
    int reason = 0;
    held = WSCGetProviderPath(layer, path, &length, &reason) == 0;
  }
  if (!held) FollowEnvironment();
  return held;
}

bool FollowInstalledMachineUnlessPrivate(const Guid& layer) {
  return IsInstalledRoot(MachineRootPath()) && FollowInstalledMachineWhenSetUp(layer);
}

}  // namespace platform
