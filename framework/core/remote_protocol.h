#pragma once
// The frames spoken on a window endpoint's Unix socket between processes of one machine (same
// architecture, so fixed-layout records are copied as they are).
//
// Request: a RequestHeader, then copy_data_size payload bytes (WM_COPYDATA only).
// Reply (send requests only): one RemoteReply. Posts get no reply.
// A connection carries at most one send awaiting its reply at a time.
#include <cstdint>

namespace framework {

enum class RemoteRequestKind : std::uint32_t { kSend = 1, kPost = 2 };

struct RequestHeader {
  RemoteRequestKind kind;
  std::uint32_t message;
  std::uint64_t hwnd;
  std::uint64_t wparam;
  std::int64_t lparam;
  std::uint64_t copy_data_tag;  // COPYDATASTRUCT::dwData
  std::uint32_t copy_data_size;
  std::uint32_t reserved;
};
static_assert(sizeof(RequestHeader) == 48);

struct RemoteReply {
  std::int64_t result;
};

// Larger WM_COPYDATA payloads are refused (the connection is closed).
inline constexpr std::uint32_t kMaxCopyDataSize = 64u << 20;

}  // namespace framework
