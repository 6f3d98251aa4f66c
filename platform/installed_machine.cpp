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
    held = CatalogHoldsProvider(layer);
  }
  if (!held) FollowEnvironment();
  return held;
}

bool FollowInstalledMachineUnlessPrivate(const Guid& layer) {
  return IsInstalledRoot(MachineRootPath()) && FollowInstalledMachineWhenSetUp(layer);
}

}  // namespace platform
