/*
 * Reads category sets from text and applies the two mask tests as bitwise ANDs.
 */
#include "control/service/category_mask.h"

#include "platform/lenient_number.h"

namespace control {

std::int32_t CategorySetFromText(std::string_view value) {
  return value.empty() ? -1 : platform::AtoiLike(value);
}

bool CategoriesAllowed(std::int32_t site_bits, std::int32_t user_mask) {
  return (site_bits & user_mask) == 0;
}

bool CategoriesOverridden(std::int32_t site_bits, std::int32_t user_mask,
                          std::int32_t group_override) {
  // Example: site 0b0110 and mask 0b0011 block 0b0010; override 0b0010 allows the site, while
  // override 0b0001 gives 0 ≠ 0b0010 and does not.
  const std::int32_t blocked = site_bits & user_mask;
  return blocked == (blocked & group_override);
}

}  // namespace control
