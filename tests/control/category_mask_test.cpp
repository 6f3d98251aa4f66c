/*
 * Checks how category text becomes a bit set, how a site's category bits are weighed against a
 * user's mask and a group override, and how CategoryMask stores values.
 */
#include "control/service/category_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace control;

TEST(CategorySetFromText, EmptyMeansEveryCategory) {
  const struct {
    std::string value;
    std::int32_t set;
  } cases[] = {{"", -1}, {"12", 12}, {"-1", -1}, {"x", 0}, {" ", 0}, {"-2147483648", INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(CategorySetFromText(c.value), c.set) << c.value;
}

TEST(CategoryTests, PlainAndOverrideTests) {
  const struct {
    std::int32_t site_bits, user_mask, group_override;
    bool allowed, overridden;
  } cases[] = {
      {0x04, 0x0C, 0x04, false, true},
      {0x08, 0x0C, 0x04, false, false},
      {0x0C, 0x0C, 0x04, false, false},
      {0x01, 0x0C, 0x04, true, true},
      {0x00, -1, 0, true, true},       // a user file without MASK= blocks every site with a bit
      {0x40, -1, 0, false, false},
      {INT32_MIN, -1, -1, false, true},
  };
  // Per these cases, a site is blocked when its bits meet the mask (0x04 against 0x0C). It counts
  // as overridden only when the override covers every blocked bit, so 0x0C with an override of
  // 0x04 stays blocked.
  for (const auto& c : cases) {
    EXPECT_EQ(CategoriesAllowed(c.site_bits, c.user_mask), c.allowed) << c.site_bits;
    EXPECT_EQ(CategoriesOverridden(c.site_bits, c.user_mask, c.group_override), c.overridden)
        << c.site_bits;
  }
}

// A new mask reads 0 until Set or Update gives it a value. Update stores whatever its callback
// returns.
TEST(CategoryMask, StartsEmptyAndTakesNewValues) {
  CategoryMask mask(control::LockRank::kUserMask);
  EXPECT_EQ(mask.Get(), 0);
  mask.Set(-1);
  EXPECT_EQ(mask.Get(), -1);
  mask.Update([] { return CategorySetFromText("12"); });
  EXPECT_EQ(mask.Get(), 12);
}

}  // namespace
