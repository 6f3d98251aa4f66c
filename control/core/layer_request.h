#pragma once
// One request of the layer as the control program accepted it, and the fixed-size record that the
// layer sends for a raw connection.
//
// Ownership: AcceptLayerMessage (main thread) creates a LayerRequest and hands it, with everything
// it owns, to the verdict worker thread, which frees it when it ends. The worker never touches the
// window object: the copies below are all it needs, plus the window handle for override timers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "framework/core/message.h"

namespace control {

// The layer's description of a raw connection: 304 bytes, little-endian.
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

  // Reads the 304-byte layout; the caller guarantees `bytes` holds at least kSize bytes.
  static ConnectionRecord FromBytes(const unsigned char* bytes);
  // The 304-byte layout (what the layer sends).
  std::array<unsigned char, kSize> ToBytes() const;

  // The text fields, read only within their sizes (a field without a NUL ends at its size).
  std::string ProgramPath() const { return FieldText(programPath.data(), programPath.size()); }
  std::string Address() const { return FieldText(address.data(), address.size()); }

  static std::string FieldText(const char* field, std::size_t size);
};

// A text-form payload: the sender's process id, a blank, then the request text. The payload is
// read up to its first NUL; without a blank it is all request text and the process id is "".
struct TextForm {
  std::string pid_text;
  std::string text;
  static TextForm Split(const char* bytes, std::size_t size);
};

// True when the text holds a "GET" line and a "Host:" header, or starts with a "GROUP" line.
// A search the regular-expression engine abandons makes the text not filterable.
bool IsFilterableRequest(const std::string& text);

inline constexpr int kTextRequest = 1;
inline constexpr int kConnectionRequest = 0;

struct LayerRequest {
  std::unique_ptr<ConnectionRecord> record;  // null for a text request
  std::string text;                          // request text after the process-id prefix
  std::int32_t kind = kTextRequest;          // kTextRequest or kConnectionRequest
  std::int32_t cancelled = 0;                // 1: the user cancelled the login dialog
  std::string eventName;                     // the layer's event for this request
  std::int32_t showBlocked = 1;              // copy of the window's setting at acceptance
  framework::HWND window = 0;                // the state server window (owns override timers)
  std::string userName;
  std::string groupName;
  std::string dataFolder;
  std::string guid;
};

// The record's layout helpers are inline so that the layer stand-in can use them without linking
// the window's library.

inline std::string ConnectionRecord::FieldText(const char* field, std::size_t size) {
  const void* nul = std::memchr(field, '\0', size);
  return std::string(field, nul ? static_cast<const char*>(nul) - field : size);
}

inline TextForm TextForm::Split(const char* bytes, std::size_t size) {
  std::string text = bytes ? ConnectionRecord::FieldText(bytes, size) : std::string();
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos) return {{}, std::move(text)};
  return {text.substr(0, blank), text.substr(blank + 1)};
}

inline ConnectionRecord ConnectionRecord::FromBytes(const unsigned char* bytes) {
  auto le = [bytes](std::size_t offset, std::size_t width) {
    std::uint32_t value = 0;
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

inline std::array<unsigned char, ConnectionRecord::kSize> ConnectionRecord::ToBytes() const {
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

}  // namespace control
