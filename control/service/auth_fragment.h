#pragma once
// `AuthFragment`: the logged-in user's query fragment (the PASS= value of the user data file),
// sent in every service query that carries a web address. Process-wide (process_state.h), with a
// lock of its own: the login replaces it, verdict workers read it while building their queries.
// Readers hold the lock only for one copy or one append; the login may hold it while it reads the
// user file for the new value (Update).
#include <mutex>
#include <string>
#include <utility>

#include "control/lock/checked_mutex.h"

namespace control {

class AuthFragment {
 public:
  std::string Get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void Set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  // Computes and stores the new text with the lock held throughout.
  template <typename Compute>
  void Update(Compute compute) {
    std::lock_guard lock(mutex_);
    text_ = compute();
  }
  // Appends "&" and the fragment to `query` when the fragment is not empty.
  void AppendPieceTo(std::string& query) const {
    std::lock_guard lock(mutex_);
    if (!text_.empty()) query.append("&").append(text_);
  }

 private:
  mutable CheckedMutex mutex_{LockRank::kAuthFragment};
  std::string text_;
};

}  // namespace control
