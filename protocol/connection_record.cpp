/*
 * Builds, reads and writes the 304-byte connection record. Make fills a zeroed record from texts
 * cut short enough to keep a terminating NUL. FromBytes and ToBytes copy the two text fields as
 * raw bytes and move the four numbers one byte at a time through little-endian shifts at fixed
 * offsets, so the layout is the same on any host. FieldText reads a text field without running
 * past its size.
 */
#include "protocol/connection_record.h"

#include <algorithm>
#include <cstring>

namespace protocol {

ConnectionRecord ConnectionRecord::Make(std::string_view program_path, std::string_view address,
                                        std::uint16_t port, std::uint32_t process_id,
                                        std::int32_t request_number) {
  ConnectionRecord record;
  // A 300-character path keeps its first 259 characters; the 260th byte stays zero from the
  // value-initialised record.
  std::copy_n(program_path.begin(), std::min(program_path.size(), kProgramPathSize - 1), record.programPath.begin());
  std::copy_n(address.begin(), std::min(address.size(), kAddressSize - 1), record.address.begin());
  record.port = port;
  record.processId = process_id;
  record.requestNumber = request_number;
  return record;
}

std::string ConnectionRecord::FieldText(const char* field, std::size_t size) {
  const void* nul = std::memchr(field, '\0', size);
  return std::string(field, nul ? static_cast<const char*>(nul) - field : size);
}

ConnectionRecord ConnectionRecord::FromBytes(const unsigned char* bytes) {
  auto le = [bytes](std::size_t offset, std::size_t width) {
    std::uint32_t value = 0;
    // Byte i is shifted left by 8*i: bytes 0x34 0x12 at offset 292 give port 0x1234.
    for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t{bytes[offset + i]} << (8 * i);
    return value;
  };
  ConnectionRecord record;
  std::memcpy(record.programPath.data(), bytes, kProgramPathSize);
  std::memcpy(record.address.data(), bytes + kProgramPathSize, kAddressSize);
  record.port = static_cast<std::uint16_t>(le(292, 2));
  record.unused = static_cast<std::uint16_t>(le(294, 2));
  record.processId = le(296, 4);
  record.requestNumber = static_cast<std::int32_t>(le(300, 4));
  return record;
}

std::array<unsigned char, ConnectionRecord::kSize> ConnectionRecord::ToBytes() const {
  std::array<unsigned char, kSize> bytes{};
  auto put = [&bytes](std::size_t offset, std::size_t width, std::uint32_t value) {
    for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
  };
  std::memcpy(bytes.data(), programPath.data(), kProgramPathSize);
  std::memcpy(bytes.data() + kProgramPathSize, address.data(), kAddressSize);
  put(292, 2, port);
  put(294, 2, unused);
  put(296, 4, processId);
  put(300, 4, static_cast<std::uint32_t>(requestNumber));
  return bytes;
}

}  // namespace protocol
