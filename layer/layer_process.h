#pragma once
// What the layer knows about the process it runs in, found lazily at the first socket call and
// again in a child after fork (never in a global constructor):
// - whether the layer is installed: the installed machine's catalog (/var/lib/quorin7) holds the
//   layered entry with the layer's provider GUID, whatever the environment says (the process then
//   follows the installed machine: platform/installed_machine.h); else the catalog of the machine
//   root its environment names (QUORIN7_MACHINE) does. Without a catalog file nothing is created
//   and the layer counts as not installed.
// - the program's path (/proc/self/exe), for connection records;
// - the debug switch QUORIN7_LAYER_DEBUG=1 (lines on stderr; silent otherwise).
// Variables are read with secure_getenv: a set-uid program loads the layer with them ignored.
// Request numbers count per process from 1 and restart in a child after fork.
//
// Thread-safe and fork-safe.
#include <cstdint>
#include <string>

namespace layer {

// Whether the layer acts in this process (reads the catalog on the first call).
bool Installed();
// Whether the catalog was read and does not hold the layer (never reads it).
bool KnownNotInstalled();
const std::string& ProgramPath();
std::int32_t NextRequestNumber();
bool Debugging();
// One line on stderr when debugging.
void DebugLine(const std::string& line);

}  // namespace layer
