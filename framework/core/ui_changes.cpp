/*
 * Keeps one process-wide change flag and an optional wake hook, both atomic so any thread may note
 * or take a change.
 */
#include "framework/core/ui_changes.h"

#include <atomic>

namespace framework {
namespace {
std::atomic<bool> changed{false};
std::atomic<void (*)()> installed_wake{nullptr};
}  // namespace

void NoteUiChange() {
  // Only the change that flips the flag from clear to set calls the wake.
  if (changed.exchange(true, std::memory_order_acq_rel)) return;
  if (auto wake = installed_wake.load(std::memory_order_acquire)) wake();
}

void SetUiChangeWake(void (*wake)()) { installed_wake.store(wake, std::memory_order_release); }

bool TakeUiChange() { return changed.exchange(false, std::memory_order_acq_rel); }

}  // namespace framework
