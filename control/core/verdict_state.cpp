/*
 * Implements the process-wide verdict state. Each container wraps a framework HashMap, a flag or
 * an event behind its own CheckedMutex, and each public method holds that lock only for its own
 * duration. The free functions at the end touch the objects one after another, each call taking
 * only its own lock. ScaledWaitMs shortens the worker waits by a factor set by tests.
 */
#include "control/core/verdict_state.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace control {
namespace {

// Atomic, so a test can change the factor while workers read it, with no lock needed.
std::atomic<double> wait_scale{1.0};

}  // namespace

void SetWaitScale(double factor) { wait_scale.store(factor); }

std::uint32_t ScaledWaitMs(std::uint32_t ms) {
  if (ms == 0) return 0;
  const double scaled = std::round(static_cast<double>(ms) * wait_scale.load());
  // With ms = 120000, a factor of 0.001 gives 120 and a factor of 0.000001 gives 0.12, which
  // rounds to 0 and is raised to 1. A factor of 2 gives 240000, which is clamped back to 120000,
  // so a factor above 1 never lengthens a wait.
  return static_cast<std::uint32_t>(std::clamp(scaled, 1.0, static_cast<double>(ms)));
}

void VerdictTable::Store(const std::string& event_name, std::int32_t verdict) {
  std::lock_guard lock(mutex_);
  verdicts_.SetAt(event_name, verdict);
}

std::int32_t VerdictTable::TakeAndRemove(const std::string& key) {
  std::lock_guard lock(mutex_);
  std::int32_t verdict = 0;
  // The lookup and the removal happen under one lock, so two queries for the same key cannot both
  // receive the verdict.
  if (verdicts_.Lookup(key, verdict)) verdicts_.RemoveKey(key);
  return verdict;
}

void VerdictTable::RemoveAll() {
  std::lock_guard lock(mutex_);
  verdicts_.RemoveAll();
}

std::size_t VerdictTable::Count() const {
  std::lock_guard lock(mutex_);
  return verdicts_.GetCount();
}

bool SiteCache::Lookup(const std::string& site, std::int32_t& bits) const {
  std::lock_guard lock(mutex_);
  return sites_.Lookup(site, bits);
}

void SiteCache::Insert(const std::string& site, std::int32_t bits) {
  std::lock_guard lock(mutex_);
  // At kCapacity entries the first entry in iteration order is removed before the insert, so the
  // count never exceeds kCapacity.
  if (sites_.GetCount() >= kCapacity) {
    const std::string first = sites_.begin()->first;
    sites_.RemoveKey(first);
  }
  sites_.SetAt(site, bits);
}

void SiteCache::RemoveAll() {
  std::lock_guard lock(mutex_);
  sites_.RemoveAll();
}

std::size_t SiteCache::Count() const {
  std::lock_guard lock(mutex_);
  return sites_.GetCount();
}

bool OverrideTable::Covers(const std::string& site) const {
  std::lock_guard lock(mutex_);
  // Prefix test, e.g. an entry "site/a" covers both "site/a" and "site/abc" but not "site/b".
  return std::any_of(entries_.begin(), entries_.end(),
                     [&site](const auto& entry) { return site.starts_with(entry.second); });
}

void OverrideTable::RemoveAll() {
  std::lock_guard lock(mutex_);
  entries_.RemoveAll();
}

std::size_t OverrideTable::Count() const {
  std::lock_guard lock(mutex_);
  return entries_.GetCount();
}

bool OverrideActiveFlag::Get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void OverrideActiveFlag::Set(bool active) {
  std::lock_guard lock(mutex_);
  value_ = active;
}

GuardedEvent::GuardedEvent(LockRank rank, bool initially_set)
    : mutex_(rank), event_(platform::NamedEvent::Create("", true, initially_set)) {}

void GuardedEvent::Set() {
  std::lock_guard lock(mutex_);
  event_.Set();
}

void GuardedEvent::Reset() {
  std::lock_guard lock(mutex_);
  event_.Reset();
}

platform::WaitResult GuardedEvent::Wait(std::uint32_t timeout_ms) { return event_.Wait(timeout_ms); }

VerdictState& ProcessVerdictState() {
  // Allocated on the first call, with a thread-safe initialization of the local static; since it
  // is never deleted, no thread can see it destroyed during static destruction at exit.
  static VerdictState* const state = new VerdictState;
  return *state;
}

void PrepareVerdictStateForWindow() {
  VerdictState& state = ProcessVerdictState();
  // The gate starts open, so the first blocked-site dialog does not wait for another dialog.
  state.override_active.Set(false);
  state.ready.Reset();
  state.blocked_gate.Set();
}

void CancelAllOverrides() {
  VerdictState& state = ProcessVerdictState();
  // The flag is cleared before the table is emptied, each under its own lock.
  state.override_active.Set(false);
  state.overrides.RemoveAll();
}

void ResetVerdictSession() {
  VerdictState& state = ProcessVerdictState();
  state.ready.Reset();
  CancelAllOverrides();
  state.site_cache.RemoveAll();
}

void ClearVerdictStateForWindowEnd() {
  VerdictState& state = ProcessVerdictState();
  // ReadyEvent and OverrideActive are left for the next window's PrepareVerdictStateForWindow.
  state.verdicts.RemoveAll();
  state.overrides.RemoveAll();
  state.site_cache.RemoveAll();
}

}  // namespace control
