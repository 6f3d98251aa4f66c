#pragma once
// The value that `regtool set` stores, from its command-line text: --sz TEXT or --dword N, cut
// short or padded with zero bytes to --size N.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace tools {

// A value text that cannot be stored; what() says which and why.
struct ValueInputError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// --size asks for the whole value in memory at once; more than this is refused.
inline constexpr std::uint32_t kMaxValueSize = 1024 * 1024;

struct ValueInput {
  platform::DWORD type = platform::REG_SZ;
  std::vector<std::uint8_t> data;
};

// A number for --dword and --size: decimal or 0x-prefixed hexadecimal; with `allow_negative`
// also negative numbers down to -2147483648 (as their 32-bit two's complement). `what` names the
// option in the error.
std::uint32_t ParseValueNumber(const std::string& text, const char* what, bool allow_negative);

// Exactly one of `sz` and `dword` must be given. A REG_SZ holds the text and a closing NUL, a
// REG_DWORD the number's four bytes, little-endian.
ValueInput BuildValueInput(const std::optional<std::string>& sz, const std::optional<std::string>& dword,
                           const std::optional<std::string>& size);

}  // namespace tools
