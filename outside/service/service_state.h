#pragma once
// What the running service knows: the accounts loaded at start-up (never changed) and the groups
// cancelled through the account endpoint since then (kept in memory only; a restart brings them
// back). A cancelled group is treated like an unknown one from then on.
//
// Thread-safe: the HTTP server calls it from its worker threads.
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "outside/service/accounts.h"

namespace outside {

class ServiceState {
 public:
  explicit ServiceState(Accounts accounts) : accounts_(std::move(accounts)) {}

  const SiteCatalog& catalog() const { return accounts_.catalog; }

  // The group of this name unless it is unknown or cancelled. Groups are never removed from
  // `accounts_`, so the pointer stays valid for the life of the state.
  const Group* ActiveGroup(std::string_view name) const;

  // Cancels an active group; its confirmation number, or nullopt when the group is not active.
  std::optional<std::string> Cancel(std::string_view name);

 private:
  const Accounts accounts_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> cancelled_;
  int next_confirmation_ = 700001;
};

}  // namespace outside
