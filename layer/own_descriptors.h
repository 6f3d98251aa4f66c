#pragma once
// The layer's own descriptors (its connections to the control program, the files of its named
// events and catalog reads, the sockets that answer a blocked request), kept out of the host
// program's way:
// - Every descriptor the layer makes while it works (inside its guard) is moved above
//   kOwnFloor and registered with its device and inode, so that the host's own descriptors
//   keep the low numbers it expects (a program that closes 0 and opens /dev/null gets 0).
// - The host's close and close_range leave them open (close answers 0); fcntl cannot change
//   their flags, status or locks.
// - A dup2 or dup3 onto one of them is the host's explicit wish and happens: the number becomes
//   the host's, and the layer's own users notice by device and inode before they write
//   (framework/core/remote_client.h: told by LoseOwn, they look at their descriptors again) and
//   never write to it or close it.
//
// Thread-safe; lookups of numbers that were never the layer's are one atomic load.
#include <sys/types.h>

namespace layer {

// Own descriptors are placed at or above this number where the descriptor limit allows.
inline constexpr int kOwnFloor = 512;

// Registers a descriptor the layer has just made, moved out of the host's way; the number to use.
int AdoptOwn(int fd);
// The layer is about to close `fd`: forgets it.
void ForgetOwn(int fd);
// Closes `fd` when it still is the layer's own (the program may have taken the number with dup2).
void CloseOwn(int fd);
// Whether `fd` is one of the layer's own: made by it and still the same file (device and inode).
bool IsOwn(int fd);
// The host program's close_range, its range split around the layer's own descriptors.
int CloseRangeAround(unsigned first, unsigned last, int flags);
// The number of the host's dup2/dup3 target stops being the layer's.
void LoseOwn(int fd);

}  // namespace layer
