#pragma once
// The process-wide state of the verdict workers, each object with a lock of its own:
// `VerdictTable`, `SiteCache`, `OverrideTable`, `OverrideActive`, `ReadyEvent` and
// `BlockedDialogGate`. All are created before the state server window and live until the process
// ends (ProcessVerdictState()); the window's construction, session reset, override cancelling and
// destruction act on them through the functions at the end of this file.
//
// Each lock is a CheckedMutex: the order in which they nest is control/lock/lock_rank.h, checked
// at every acquisition in builds with assertions. No lock of this file is held while another
// thread is waited for, except the gate's: the worker showing the blocked-site dialog holds it for
// the dialog's whole life.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "control/lock/checked_mutex.h"
#include "framework/core/hash_map.h"
#include "platform/named_event.h"

namespace control {

// How long a worker waits for the login data (`ReadyEvent`) and for another worker's blocked-site
// dialog (`BlockedDialogGate`).
inline constexpr std::uint32_t kReadyWaitMs = 120000;
inline constexpr std::uint32_t kBlockedGateWaitMs = 120000;

// Tests shorten the waits above by a factor (default 1); the constants stay as they are.
// Thread-safe.
void SetWaitScale(double factor);
// `ms` times the current factor, at least 1 ms when `ms` is not 0.
std::uint32_t ScaledWaitMs(std::uint32_t ms);

// Event name -> verdict (protocol/wire.h). Written by workers, read and pruned by the verdict query.
class VerdictTable {
 public:
  // Stores `verdict` under `event_name`, replacing an earlier one.
  void Store(const std::string& event_name, std::int32_t verdict);
  // The verdict stored under `key`, removed from the table; 0 when there is none.
  std::int32_t TakeAndRemove(const std::string& key);
  void RemoveAll();
  std::size_t Count() const;

 private:
  mutable CheckedMutex mutex_{LockRank::kVerdictTable};
  framework::HashMap<std::string, std::int32_t> verdicts_;
};

// Site text (directory URL, full URL, or "address:port") -> category bits. Holds at most
// kCapacity entries; entries are never refreshed or aged.
class SiteCache {
 public:
  static constexpr std::size_t kCapacity = 100;

  // Copies the cached bits of exactly `site` into `bits`; false when absent.
  bool Lookup(const std::string& site, std::int32_t& bits) const;
  // Stores `bits` under `site`. A full cache first drops the entry that comes first in the table's
  // iteration order (nothing about recency is kept).
  void Insert(const std::string& site, std::int32_t bits);
  void RemoveAll();
  std::size_t Count() const;

 private:
  mutable CheckedMutex mutex_{LockRank::kSiteCache};
  framework::HashMap<std::string, std::int32_t> sites_;
};

// Timer identifier -> site prefix: one entry per override of one site. The entry count supplies
// the next timer identifier.
class OverrideTable {
 public:
  using Map = framework::HashMap<std::uint32_t, std::string>;

  // The table with its lock held until this object ends (granting an override, the expiry).
  class Locked {
   public:
    Map& operator*() const { return entries_; }
    Map* operator->() const { return &entries_; }

   private:
    friend class OverrideTable;
    Locked(CheckedMutex& mutex, Map& entries) : lock_(mutex), entries_(entries) {}
    std::unique_lock<CheckedMutex> lock_;
    Map& entries_;
  };

  Locked Lock() { return Locked(mutex_, entries_); }

  // The override check: true when some entry's text is a case-sensitive prefix of `site`.
  bool Covers(const std::string& site) const;
  void RemoveAll();
  std::size_t Count() const;

 private:
  mutable CheckedMutex mutex_{LockRank::kOverrideTable};
  Map entries_;
};

// `OverrideActive`: while set, the override of all categories is in force.
class OverrideActiveFlag {
 public:
  // The flag with its lock held until this object ends (the mask test reads the masks inside).
  class Locked {
   public:
    bool Get() const { return value_; }
    void Set(bool active) const { value_ = active; }

   private:
    friend class OverrideActiveFlag;
    Locked(CheckedMutex& mutex, bool& value) : lock_(mutex), value_(value) {}
    std::unique_lock<CheckedMutex> lock_;
    bool& value_;
  };

  Locked Lock() { return Locked(mutex_, value_); }
  bool Get() const;
  void Set(bool active);

 private:
  mutable CheckedMutex mutex_{LockRank::kOverrideActive};
  bool value_ = false;
};

// A manual-reset event of this process with a lock around setting and resetting it
// (`ReadyEvent`, `BlockedDialogGate`). Waiting takes no lock.
class GuardedEvent {
 public:
  GuardedEvent(LockRank rank, bool initially_set);

  // Each takes the lock for its own time.
  void Set();
  void Reset();
  platform::WaitResult Wait(std::uint32_t timeout_ms);

  // The lock held for longer (the worker that shows the blocked-site dialog); Set and Reset of
  // the holder do not take it again.
  class Held {
   public:
    void Set() const { event_.event_.Set(); }
    void Reset() const { event_.event_.Reset(); }

   private:
    friend class GuardedEvent;
    explicit Held(GuardedEvent& event) : event_(event), lock_(event.mutex_) {}
    GuardedEvent& event_;
    std::unique_lock<CheckedMutex> lock_;
  };

  Held Hold() { return Held(*this); }

 private:
  CheckedMutex mutex_;
  platform::NamedEvent event_;
};

struct VerdictState {
  VerdictTable verdicts;               // `VerdictTable`
  SiteCache site_cache;                // `SiteCache`
  OverrideTable overrides;             // `OverrideTable`
  OverrideActiveFlag override_active;  // `OverrideActive`
  // `ReadyEvent`: set by a completed login.
  GuardedEvent ready{LockRank::kReadyEvent, false};
  // `BlockedDialogGate`: set while no blocked-site dialog is open.
  GuardedEvent blocked_gate{LockRank::kBlockedDialogGate, true};
};

// The process's one VerdictState. Thread-safe; the object is never destroyed.
VerdictState& ProcessVerdictState();

// A new state server window: `OverrideActive` cleared, `ReadyEvent` reset, the gate set.
void PrepareVerdictStateForWindow();
// Ends every override: `OverrideActive` cleared, then every `OverrideTable` entry removed (each
// under its own lock). Running override timers are left alone.
void CancelAllOverrides();
// A session reset: `ReadyEvent` reset, every override ended, the `SiteCache` emptied.
void ResetVerdictSession();
// The window's destruction: `VerdictTable`, `OverrideTable` and `SiteCache` emptied.
void ClearVerdictStateForWindowEnd();

}  // namespace control
