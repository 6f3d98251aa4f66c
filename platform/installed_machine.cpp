/*
 * Pins the process to the installed machine only when kInstalledRoot's winsock.db catalog holds
 * the layer as published; otherwise it follows its environment.
 */
#include "platform/installed_machine.h"

#include <filesystem>

#include "platform/catalog_answer.h"
#include "platform/machine_root.h"

namespace platform {

bool FollowInstalledMachineWhenSetUp(const Guid& layer) {
  std::error_code error;
  bool held = false;
  if (std::filesystem::exists(std::filesystem::path(kInstalledRoot) / "winsock.db", error)) {
    // Pinned first, so that the catalog read is the installed root's.
    FollowInstalledMachine();
    held = CatalogHoldsProviderAsPublished(layer);
  }
  if (!held) FollowEnvironment();
  return held;
}

bool FollowInstalledMachineUnlessPrivate(const Guid& layer) {
  // A private root short-circuits, so no catalog is read and the mode stays as it was.
  return IsInstalledRoot(MachineRootPath()) && FollowInstalledMachineWhenSetUp(layer);
}

}  // namespace platform
