#pragma once
// GUIDs with the Windows field layout, and the two text forms the system stores them in:
//   braced, 38 characters, "{%08lX-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}" (the third group
//     in lowercase digits, everything else uppercase): the installation GUID setting and GUIDGen;
//   plain, 36 characters, all lowercase, no braces: the layer's registry subkey names.
// All functions are pure and thread-safe.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  // A new random (version 4) GUID from libuuid.
  static Guid Create();
  bool IsNull() const { return *this == Guid{}; }
  friend bool operator==(const Guid&, const Guid&) = default;
};

// The braced 38-character form.
std::string GuidToBracedString(const Guid& guid);
// The 36-character lowercase form without braces.
std::string GuidToString(const Guid& guid);

// Parse the 36-character form (hex digits of either case). Anything else — another length,
// misplaced hyphens, non-hex characters, braces — gives nullopt.
std::optional<Guid> GuidFromString(std::string_view text);
// Parse the braced 38-character form (hex digits of either case); strict like GuidFromString.
std::optional<Guid> GuidFromBracedString(std::string_view text);

}  // namespace platform
