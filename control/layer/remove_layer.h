#pragma once
// Takes the filtering layer out of the socket-provider catalog. Works only from the registry
// record: every chain recorded under protocol::kLayerRecordKey is deinstalled and its subkey
// deleted, then the record key goes and the layered entry is deinstalled. A chain that is not
// recorded is never removed, and without the record key nothing at all changes.
//
// The install writes only chain subkeys, but the removal must end whatever it finds: a subkey that
// cannot be deleted (it has subkeys of its own) or whose name does not fit the 40-character name
// buffer is skipped and left in place, and with it the record key; a subkey whose name is no GUID
// deinstalls nothing and is deleted. The enumeration stops when the registry fails.
//
// Built on its own (platform only) so that the install library can carry it. Keeps no state; may
// run on any thread. Two removals or a removal and an install at the same time are not guarded
// against: callers serialise them (the control program's start-up semaphore).
namespace control {

// True when the record key was found (and the removal ran), false when nothing was done.
bool RemoveLayer();

}  // namespace control
