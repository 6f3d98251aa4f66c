/*
 * Keeps a table of the layer's descriptors under one mutex. Each entry maps a number to the device
 * and inode it had when adopted. A bitmap of numbers below kMarked and a count let checks on the
 * host's numbers usually skip the lock. AdoptOwn moves a new descriptor to Floor() or above and
 * registers it. IsOwn compares a registered number's current fstat with its recorded identity and
 * drops it through LoseOwn when the number now names another file. CloseOwn and CloseRangeAround
 * build on IsOwn, so a number taken over by the host is not closed as the layer's.
 */
#include "layer/own_descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <mutex>
#include <vector>

#include "framework/core/remote_client.h"
#include "layer/real_calls.h"

namespace layer {
namespace {

// Identity of a registered descriptor at adoption; a later fstat with another device or inode
// means the number now names another file.
struct Own {
  dev_t device;
  ino_t inode;
};

// Under `mutex`; never destroyed (descriptors are closed in exit handlers too).
std::mutex mutex;
std::map<int, Own>& Table() {
  static auto* table = new std::map<int, Own>;
  return *table;
}
// How many descriptors are registered, and which numbers below kMarked: lookups of the host's
// numbers cost one atomic load.
std::atomic<int> count{0};
// The bitmap covers numbers 0 to 65535, one bit each, in 1024 words.
constexpr int kMarked = 1 << 16;
std::array<std::atomic<std::uint64_t>, kMarked / 64> marks{};

// Numbers outside the bitmap leave it untouched; for fd 130 the bit is 1 << 2 in word 2.
void Mark(int fd, bool own) {
  if (fd < 0 || fd >= kMarked) return;
  const std::uint64_t bit = std::uint64_t{1} << (fd % 64);
  auto& word = marks[static_cast<std::size_t>(fd / 64)];
  if (own) {
    word.fetch_or(bit, std::memory_order_release);
  } else {
    word.fetch_and(~bit, std::memory_order_release);
  }
}

// Above the bitmap only the count is known, so while anything is registered every high number
// takes the locked lookup.
bool Marked(int fd) {
  if (fd < 0) return false;
  if (fd >= kMarked) return count.load(std::memory_order_acquire) > 0;
  return (marks[static_cast<std::size_t>(fd / 64)].load(std::memory_order_acquire) >> (fd % 64)) & 1;
}

// A soft limit of 256 gives 128; a limit of 1024 or more, or none, gives kOwnFloor (512).
int Floor() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kOwnFloor;
  return static_cast<int>(std::min<rlim_t>(kOwnFloor, limit.rlim_cur / 2));
}

// Bitmap first, so the host's numbers never take the lock; the bitmap can lag the table, which the
// locked find settles.
std::optional<Own> Lookup(int fd) {
  if (!Marked(fd)) return std::nullopt;
  std::lock_guard lock(mutex);
  auto it = Table().find(fd);
  if (it == Table().end()) return std::nullopt;
  return it->second;
}

// Whether `fd` is registered and still the file the layer made.
std::optional<Own> StillOwn(int fd) {
  std::optional<Own> own = Lookup(fd);
  if (!own) return std::nullopt;
  struct stat st {};
  // A failed fstat also counts as lost, as when the host closed the number by another path.
  if (fstat(fd, &st) != 0 || st.st_dev != own->device || st.st_ino != own->inode) {
    LoseOwn(fd);
    return std::nullopt;
  }
  return own;
}

}  // namespace

int AdoptOwn(int fd) {
  if (fd < 0) return fd;
  const int floor = Floor();
  // A floor of 2 or less (a soft limit below 6) would reach the standard descriptors, so the
  // descriptor stays where it is.
  if (fd < floor && floor > 2) {
    int moved = Real().fcntl(fd, F_DUPFD_CLOEXEC, floor);
    // When the move fails the original number is kept and registered as it is.
    if (moved >= 0) {
      Real().close(fd);
      fd = moved;
    }
  }
  struct stat st {};
  // A descriptor that cannot be stat'ed is returned unregistered.
  if (fstat(fd, &st) != 0) return fd;
  std::lock_guard lock(mutex);
  // emplace keeps an existing entry, so the count grows only for a new number.
  if (Table().emplace(fd, Own{st.st_dev, st.st_ino}).second) count.fetch_add(1, std::memory_order_release);
  Mark(fd, true);
  return fd;
}

void ForgetOwn(int fd) {
  // erase reports whether the number was registered, so the count falls once per number.
  if (!Marked(fd)) return;
  std::lock_guard lock(mutex);
  if (Table().erase(fd) > 0) count.fetch_sub(1, std::memory_order_release);
  Mark(fd, false);
}

void CloseOwn(int fd) {
  // A number that dup2 gave to the host fails IsOwn and is forgotten through LoseOwn, not closed.
  if (!IsOwn(fd)) return;
  ForgetOwn(fd);
  Real().close(fd);
}

void LoseOwn(int fd) {
  if (!Marked(fd)) return;
  ForgetOwn(fd);
  // The number may be a connection to the control program, which then looks before it writes.
  framework::DescriptorsMayHaveChanged();
}

bool IsOwn(int fd) { return StillOwn(fd).has_value(); }

// Example: first 3, last 1000, own 512 and 600: closes 3 to 511, 513 to 599 and 601 to 1000.
// Candidates are gathered under the lock and checked outside it, since IsOwn takes the same mutex.
int CloseRangeAround(unsigned first, unsigned last, int flags) {
  if (!Real().close_range) return Missing();
  std::vector<unsigned> kept;
  if (count.load(std::memory_order_acquire) > 0) {
    std::vector<int> candidates;
    {
      std::lock_guard lock(mutex);
      for (auto it = Table().lower_bound(static_cast<int>(std::min<unsigned>(first, INT_MAX)));
           it != Table().end() && static_cast<unsigned>(it->first) <= last; ++it)
        candidates.push_back(it->first);
    }
    for (int fd : candidates) {
      if (IsOwn(fd)) kept.push_back(static_cast<unsigned>(fd));
    }
  }
  unsigned from = first;
  for (unsigned fd : kept) {
    // A gap is skipped when empty, as between adjacent own numbers; a failure returns -1 with the
    // earlier ranges already closed.
    if (fd > from && Real().close_range(from, fd - 1, flags) != 0) return -1;
    from = fd + 1;
  }
  // Nothing is left to close when the last own number is `last` itself.
  if (from > last || (!kept.empty() && kept.back() == UINT_MAX)) return 0;
  return Real().close_range(from, last, flags);
}

}  // namespace layer
