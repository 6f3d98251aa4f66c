#pragma once
// Whether a process follows the installed machine (machine_root.h, FollowInstalledMachine): once
// the installed root's catalog holds the socket layer's entry, the service runs the users'
// control programs, and the layer and the programs of a user's session look for them in the
// service's folders, not where their environment points.
#include "platform/guid.h"

namespace platform {

// Pins this process to the installed machine when kInstalledRoot's catalog holds `layer`'s entry,
// whatever the environment says; otherwise leaves it following its environment. Whether it did.
// For the socket layer, which no variable may switch off.
bool FollowInstalledMachineWhenSetUp(const Guid& layer);
// The same for a program of the user's session (quorin7, uictl), except that an environment naming
// a private root (QUORIN7_MACHINE other than the installed root: tests, development) keeps it
// there: such a root decides nothing for the layer.
bool FollowInstalledMachineUnlessPrivate(const Guid& layer);

}  // namespace platform
