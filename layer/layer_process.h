#pragma once
// What the layer knows about the process it runs in, found lazily at the first socket call and
// again in a child after fork (never in a global constructor):
// - whether the layer is installed: the socket-provider catalog of the machine root
//   (QUORIN7_MACHINE) holds the layered entry with the layer's provider GUID. Without a catalog
//   file nothing is created and the layer counts as not installed.
// - the program's path (/proc/self/exe), for connection records;
// - the debug switch QUORIN7_LAYER_DEBUG=1 (lines on stderr; silent otherwise).
// Request numbers count per process from 1 and restart in a child after fork.
//
// Thread-safe and fork-safe.
#include <cstdint>
#include <string>

namespace layer {

// Whether the layer acts in this process (reads the catalog on the first call).
bool Installed();
const std::string& ProgramPath();
std::int32_t NextRequestNumber();
bool Debugging();
// One line on stderr when debugging.
void DebugLine(const std::string& line);

}  // namespace layer
