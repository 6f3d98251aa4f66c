/*
 * Parses a decimal integer the way atoi does, but in unsigned arithmetic, so that overflow wraps
 * instead of being undefined.
 */
#include "platform/lenient_number.h"

namespace platform {
namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::int32_t AtoiLike(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::uint32_t total = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) total = total * 10 + (text[i] - '0');
  // Negation is done unsigned: "-5" gives 0u - 5 = 4294967291, which casts back to -5.
  return static_cast<std::int32_t>(negative ? 0u - total : total);
}

}  // namespace platform
