#pragma once
// The record form's payload: the layer's description of a raw connection, 304 bytes,
// little-endian. Pure; thread-safe.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace protocol {

struct ConnectionRecord {
  static constexpr std::size_t kSize = 304;
  static constexpr std::size_t kProgramPathSize = 260;
  static constexpr std::size_t kAddressSize = 32;

  std::array<char, kProgramPathSize> programPath{};  // offset 0, NUL-terminated within its size
  std::array<char, kAddressSize> address{};          // offset 260, dotted decimal
  std::uint16_t port = 0;                            // offset 292, used without byte-order change
  std::uint16_t unused = 0;                          // offset 294, not read
  std::uint32_t processId = 0;                       // offset 296
  std::int32_t requestNumber = 0;                    // offset 300

  // A record with its texts cut to fit their fields (each keeps its terminating NUL).
  static ConnectionRecord Make(std::string_view program_path, std::string_view address, std::uint16_t port,
                               std::uint32_t process_id, std::int32_t request_number);

  // Reads the 304-byte layout; the caller guarantees `bytes` holds at least kSize bytes.
  static ConnectionRecord FromBytes(const unsigned char* bytes);
  // The 304-byte layout (what the layer sends).
  std::array<unsigned char, kSize> ToBytes() const;

  // The text fields, read only within their sizes (a field without a NUL ends at its size).
  std::string ProgramPath() const { return FieldText(programPath.data(), programPath.size()); }
  std::string Address() const { return FieldText(address.data(), address.size()); }

  // The text at `field` up to its first NUL, or all `size` bytes when it holds none.
  static std::string FieldText(const char* field, std::size_t size);
};

}  // namespace protocol
