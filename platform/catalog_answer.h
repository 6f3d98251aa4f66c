#pragma once
// Whether the machine's socket-provider catalog holds a provider, answered from a small file that
// the session's control program publishes in its runtime folder, so that a fresh program's socket
// layer need not open the catalog through SQLite (hundreds of microseconds at every program's
// first connection) to learn what the session already knows.
//
// The file, "catalog-answer" in the runtime folder, names the catalog file, the provider and the
// answer, keyed by what changes whenever the catalog may have changed: the file's device, inode,
// size, modification and change times, and its first 100 bytes, the SQLite header, whose change
// counter every committed write of a rollback-journal store advances (a catalog in WAL mode has no
// such counter and is never answered from the file). The answer is believed only when every part
// of the key matches the catalog as it is now and the file lies in a folder trusted for it
// (platform::RunDirectoryToRead: on the installed machine the service's control folder, which the
// user cannot write) and belongs to that folder's owner. Anything else (no file, another catalog
// or provider, a stale key, a short or foreign file, a folder the user could write on the
// installed machine) falls back to reading the catalog: a forged file costs the slow path, never
// an answer.
#include <optional>

#include "platform/guid.h"

namespace platform {

// Whether the current machine root's catalog holds `provider`: the published answer when it
// matches, else CatalogHoldsProvider. False when there is no catalog file (nothing is created).
bool CatalogHoldsProviderAsPublished(const Guid& provider);

// Only the published answer, if one matches the catalog now (for tests and diagnostics).
std::optional<bool> PublishedCatalogAnswer(const Guid& provider);

// For the session's control program: reads the current machine root's catalog and publishes its
// answer for `provider` in RunDirectory() (readable by all in a shared runtime folder), unless the
// published answer still matches. The catalog is read without waiting for a writer that holds it,
// and its key is taken before and after the read: a catalog that is locked, damaged or changed
// meanwhile is not published. Whether a matching answer is published now.
bool PublishCatalogAnswer(const Guid& provider);

}  // namespace platform
