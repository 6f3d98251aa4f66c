#pragma once
// The control program's process-wide locks in the one order in which a thread may take them: a
// thread that holds some of them takes only locks ranked after every one it holds. The order holds
// each nesting the program has:
//   `BlockedDialogGate` is held while the blocked-site dialog runs: the masks, the override check
//   and the interim verdict are read and stored under it, and an override is granted under it
//   (`OverrideTable`, then `OverrideActive`);
//   `CustomRuleTable` is held across a connection's service query: the override check, the
//   `SiteCache`, the mask test and the query's `AuthFragment` are taken under it;
//   `OverrideTable`, then `OverrideActive` (override expiry, the tray menu's state);
//   `OverrideActive`, then `UserMask`, then `GroupOverride` (the mask test).
// The rest (`SiteRuleTable`, `SiteCache`, `VerdictTable`, `AuthFragment`, the `ReadyEvent` lock)
// are taken alone or innermost.
namespace control {

enum class LockRank : int {
  kBlockedDialogGate,
  kCustomRuleTable,
  kSiteRuleTable,
  kOverrideTable,
  kOverrideActive,
  kUserMask,
  kGroupOverride,
  kSiteCache,
  kVerdictTable,
  kAuthFragment,
  kReadyEvent,
};

}  // namespace control
