/*
 * Exercises the in-process verdict state: the site cache's size limit and eviction order, the
 * override table's prefix coverage, the read-once verdict table, the wait scaling, and which
 * objects each reset operation clears. The reset test works on the shared object returned by
 * ProcessVerdictState, so it refills that object before each reset and checks only what that one
 * call changed.
 */
#include "control/core/verdict_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using control::OverrideTable;
using control::SiteCache;

// The cache keeps no recency: when full, the entry first in iteration order (lowest bucket, and
// within it the one added last) goes, whatever was used or added recently.
TEST(SiteCache, FullCacheEvictsTheFirstEntryInIterationOrder) {
  SiteCache cache;
  std::vector<std::string> keys;
  // The test treats 100 entries as a full cache: after one more insert it expects Count to stay at
  // 100.
  for (int i = 0; i < 100; ++i) keys.push_back("http://site" + std::to_string(i) + ".test");
  for (std::size_t i = 0; i < keys.size(); ++i) cache.Insert(keys[i], static_cast<int>(i));

  std::string victim;
  // Used as "no bucket yet", so the first key's bucket passes the "<=" comparison.
  std::size_t victim_bucket = framework::kHashBucketCount;
  for (const std::string& key : keys) {
    // Later keys of the same bucket come first, so "<=" keeps the last one added.
    if (framework::BucketOf(key) <= victim_bucket) {
      victim_bucket = framework::BucketOf(key);
      victim = key;
    }
  }
  std::int32_t bits = 0;
  // Confirms the victim is present before the extra insert, so the later false lookup shows an
  // eviction and not a key that was never stored.
  ASSERT_TRUE(cache.Lookup(victim, bits));

  cache.Insert("http://newcomer.test", 7);
  EXPECT_EQ(cache.Count(), 100u);
  EXPECT_FALSE(cache.Lookup(victim, bits));
  ASSERT_TRUE(cache.Lookup("http://newcomer.test", bits));
  EXPECT_EQ(bits, 7);
  for (const std::string& key : keys) {
    // Every original key except the victim must still be found, so exactly one entry went.
    EXPECT_EQ(cache.Lookup(key, bits), key != victim) << key;
  }
}

TEST(SiteCache, ReplacingAKeyKeepsOneEntry) {
  SiteCache cache;
  cache.Insert("a", 1);
  // A second insert of the same key overwrites the value in place instead of adding an entry.
  cache.Insert("a", 2);
  std::int32_t bits = 0;
  ASSERT_TRUE(cache.Lookup("a", bits));
  EXPECT_EQ(bits, 2);
  EXPECT_EQ(cache.Count(), 1u);
}

TEST(OverrideTable, CoversSitesStartingWithAnEntry) {
  struct Case {
    std::vector<std::string> entries;
    std::string site;
    bool covered;
  };
  // Coverage is a case-sensitive prefix test on the raw string, and any one entry suffices. An
  // empty entry covers every site, even an empty one, while an empty table covers nothing.
  const Case cases[] = {
      {{"http://a.test/x"}, "http://a.test/x", true},
      {{"http://a.test/x"}, "http://a.test/xyz/deeper", true},
      {{"http://a.test/x"}, "http://a.test/", false},
      {{"http://a.test/x"}, "HTTP://A.TEST/X", false},
      {{"http://a.test/x"}, "", false},
      {{"other", "chat.exe"}, "chat.exe - 10.0.0.1:80", true},
      {{""}, "", true},
      {{""}, "anything", true},
      {{}, "anything", false},
  };
  for (const Case& c : cases) {
    OverrideTable table;
    std::uint32_t id = 1;
    // Identifiers start at 1 and rise by one per entry.
    for (const std::string& entry : c.entries) table.Lock()->SetAt(id++, entry);
    EXPECT_EQ(table.Covers(c.site), c.covered) << c.site;
  }
}

TEST(VerdictTable, AVerdictIsReadOnce) {
  control::VerdictTable table;
  table.Store("Layer->SSEvent->1->2", 7);
  // The later Store overwrites the first value, so only 1 is read back.
  table.Store("Layer->SSEvent->1->2", 1);
  EXPECT_EQ(table.TakeAndRemove("Layer->SSEvent->1->2"), 1);
  // A taken verdict is gone, and a key that was never stored reads as 0.
  EXPECT_EQ(table.TakeAndRemove("Layer->SSEvent->1->2"), 0);
  EXPECT_EQ(table.TakeAndRemove("never stored"), 0);
  EXPECT_EQ(table.Count(), 0u);
}

TEST(WaitScale, ShortensWaitsWithoutReachingZero) {
  control::SetWaitScale(0.001);
  // Scaling rounds so that a non-zero wait never drops below 1 ms. For example, 1 × 0.001 gives 1,
  // while 0 stays 0.
  EXPECT_EQ(control::ScaledWaitMs(control::kReadyWaitMs), 120u);
  EXPECT_EQ(control::ScaledWaitMs(1), 1u);
  EXPECT_EQ(control::ScaledWaitMs(0), 0u);
  control::SetWaitScale(1);
  EXPECT_EQ(control::ScaledWaitMs(control::kBlockedGateWaitMs), 120000u);
}

// The window's reset operations touch exactly their own objects.
TEST(VerdictStateResets, SessionResetAndCancellingEndTheirState) {
  // The worker tests use this same state object, so whatever these resets leave behind is what
  // they start from.
  control::VerdictState& state = control::ProcessVerdictState();
  auto fill = [&] {
    state.verdicts.Store("e", 1);
    state.site_cache.Insert("s", 1);
    state.overrides.Lock()->SetAt(1, "x");
    state.override_active.Set(true);
    state.ready.Set();
  };
  fill();
  // Ending the overrides leaves the site cache and the ready event untouched.
  control::CancelAllOverrides();
  EXPECT_FALSE(state.override_active.Get());
  EXPECT_EQ(state.overrides.Count(), 0u);
  EXPECT_EQ(state.site_cache.Count(), 1u);
  EXPECT_EQ(state.ready.Wait(0), platform::WaitResult::kSignaled);

  fill();
  // A session reset also empties the site cache and unsignals ready, but it keeps stored verdicts.
  control::ResetVerdictSession();
  EXPECT_FALSE(state.override_active.Get());
  EXPECT_EQ(state.overrides.Count(), 0u);
  EXPECT_EQ(state.site_cache.Count(), 0u);
  EXPECT_EQ(state.ready.Wait(0), platform::WaitResult::kTimedOut);
  EXPECT_EQ(state.verdicts.Count(), 1u);

  fill();
  // The gate is closed first, so the check below shows that preparing the window opens it again.
  state.blocked_gate.Reset();
  control::PrepareVerdictStateForWindow();
  EXPECT_FALSE(state.override_active.Get());
  EXPECT_EQ(state.ready.Wait(0), platform::WaitResult::kTimedOut);
  EXPECT_EQ(state.blocked_gate.Wait(0), platform::WaitResult::kSignaled);

  // At window end, the verdict, override and site tables are all emptied.
  control::ClearVerdictStateForWindowEnd();
  EXPECT_EQ(state.verdicts.Count(), 0u);
  EXPECT_EQ(state.overrides.Count(), 0u);
  EXPECT_EQ(state.site_cache.Count(), 0u);
}

}  // namespace
