/*
 * Converts between the Guid fields and the two text forms, and makes random GUIDs with libuuid.
 * Every path into a Guid goes through FromTextOrder: Create fills the 16 bytes from
 * uuid_generate_random, and parsing fills them from the hex digits. Formatting goes the other way
 * through one printf pattern per form.
 */
#include "platform/guid.h"

#include <cstdio>
#include <uuid/uuid.h>

namespace platform {
namespace {

// Both text forms share the digit layout; only the case of each group and the braces differ.
std::string Format(const Guid& g, const char* format) {
  // The braced form needs 38 characters plus the terminator, so 40 always fits.
  char text[40];
  std::snprintf(text, sizeof text, format, static_cast<unsigned long>(g.data1), g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5],
                g.data4[6], g.data4[7]);
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the 32 hex digits of "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" into 16 bytes.
std::optional<std::array<std::uint8_t, 16>> ParseDigits(std::string_view text) {
  constexpr std::string_view kShape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
  if (text.size() != kShape.size()) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  int nibble = 0;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == '-') {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int value = HexValue(text[i]);
    if (value < 0) return std::nullopt;
    // Each digit shifts the half-built byte left by four, so "ab" gives 0x0a and then 0xab. The
    // zeroed array makes the first shift harmless.
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] << 4 | value);
    ++nibble;
  }
  return bytes;
}

// Bytes in text order (the RFC 4122 order libuuid uses) to the Windows fields.
Guid FromTextOrder(const std::array<std::uint8_t, 16>& b) {
  Guid g;
  // The fields are read big-endian from the text order: bytes 01 02 03 04 give data1 0x01020304.
  g.data1 = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
  g.data2 = static_cast<std::uint16_t>(b[4] << 8 | b[5]);
  g.data3 = static_cast<std::uint16_t>(b[6] << 8 | b[7]);
  for (std::size_t i = 0; i < 8; ++i) g.data4[i] = b[8 + i];
  return g;
}

}  // namespace

Guid Guid::Create() {
  uuid_t raw;
  uuid_generate_random(raw);
  std::array<std::uint8_t, 16> bytes;
  // uuid_t is 16 unsigned chars, the same order the parser yields.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = raw[i];
  return FromTextOrder(bytes);
}

std::string GuidToBracedString(const Guid& guid) {
  return Format(guid, "{%08lX-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}");
}

std::string GuidToString(const Guid& guid) {
  return Format(guid, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x");
}

std::optional<Guid> GuidFromString(std::string_view text) {
  auto bytes = ParseDigits(text);
  if (!bytes) return std::nullopt;
  return FromTextOrder(*bytes);
}

std::optional<Guid> GuidFromBracedString(std::string_view text) {
  // Only the outer braces are stripped; the inside must then be exactly 36 characters, so "{}" or
  // an unbalanced brace fails.
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  return GuidFromString(text.substr(1, text.size() - 2));
}

}  // namespace platform
