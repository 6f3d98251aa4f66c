/*
 * Turns the text of regtool set's options into a value type and bytes: text becomes its characters
 * plus a NUL, and a number becomes its four bytes as held in memory. An optional size then cuts
 * the bytes short or pads them with zeros.
 */
#include "tools/registry_value_input.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace tools {

std::uint32_t ParseValueNumber(const std::string& text, const char* what, bool allow_negative) {
  std::string_view digits = text;
  // Without allow_negative, a leading '-' stays in place and from_chars fails on it.
  bool negative = allow_negative && digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The negative bound 0x80000000 admits -2147483648; e.g. "-1" gives 1 here and 0x100000000 - 1 =
  // 0xFFFFFFFF below, while "-0" gives 0x100000000, which the cast wraps to 0.
  bool fits = negative ? value <= 0x80000000ull : value <= 0xFFFFFFFFull;
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || !fits) {
    throw ValueInputError(std::string("bad number for ") + what + ": " + text);
  }
  return static_cast<std::uint32_t>(negative ? (0x100000000ull - value) : value);
}

ValueInput BuildValueInput(const std::optional<std::string>& sz, const std::optional<std::string>& dword,
                           const std::optional<std::string>& size) {
  // Giving both is refused, and so is giving neither.
  if (sz.has_value() == dword.has_value()) throw ValueInputError("set needs exactly one of --sz TEXT and --dword N");
  ValueInput value;
  if (sz) {
    value.data.assign(sz->begin(), sz->end());
    value.data.push_back(0);
  } else {
    value.type = platform::REG_DWORD;
    platform::DWORD number = ParseValueNumber(*dword, "--dword", true);
    value.data.resize(sizeof number);
    std::memcpy(value.data.data(), &number, sizeof number);
  }
  if (size) {
    std::uint32_t wanted = ParseValueNumber(*size, "--size", false);
    if (wanted > kMaxValueSize)
      throw ValueInputError("--size " + *size + " is larger than " + std::to_string(kMaxValueSize) + " bytes");
    value.data.resize(wanted, 0);
  }
  return value;
}

}  // namespace tools
