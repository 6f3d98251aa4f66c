#pragma once
// A pipe through which one direction of a relayed connection moves with splice(2): from a socket
// into the pipe, from the pipe into the other socket, without copying the bytes into the guard.
// Made when first needed; not thread-safe.
#include <cstddef>
#include <cstdint>

#include "platform/unique_fd.h"

namespace guard {

class SplicePipe {
 public:
  // Bytes held in the pipe, and room for more.
  std::size_t held() const { return held_; }
  std::size_t room() const { return made() ? capacity_ - held_ : kDefaultCapacity; }

  // Moves up to `limit` bytes from socket `from` into the pipe. The count, 0 at the end of the
  // socket's stream, or -1 with errno (EAGAIN: nothing to read now).
  long Fill(int from, std::uint64_t limit);
  // Moves what the pipe holds into socket `to`, as far as it takes it. The count, or -1 with errno.
  long Drain(int to);

 private:
  static constexpr std::size_t kDefaultCapacity = 65536;
  static constexpr std::size_t kLargeCapacity = 1 << 20;
  bool made() const { return read_end_.get() >= 0; }
  bool Make();
  void Grow();

  platform::UniqueFd read_end_;
  platform::UniqueFd write_end_;
  std::size_t capacity_ = 0;
  std::size_t held_ = 0;
  bool grown_ = false;
};

}  // namespace guard
