/*
 * Table-checks platform::AtoiLike against C-library parsing: leading whitespace and one sign are
 * skipped, digits are read up to the first non-digit, text without leading digits gives zero, and
 * values past 32 bits wrap.
 */
#include "platform/lenient_number.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(AtoiLike, ReadsLikeTheCLibrary) {
  const struct {
    std::string text;
    std::int32_t value;
  } cases[] = {
      {"", 0},           {"42", 42},         {"  -7x", -7},  {"+5", 5},
      {"abc", 0},        {"\t\n 12", 12},    {"- 5", 0},     {"12 34", 12},
      {"0x10", 0},       {"-0", 0},          {"007", 7},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"2147483648", INT_MIN},  // beyond 32 bits: wraps
      {"4294967295", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::AtoiLike(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
