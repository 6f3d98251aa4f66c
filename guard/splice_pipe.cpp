#include "guard/splice_pipe.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace guard {
namespace {

constexpr unsigned kFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;

}  // namespace

bool SplicePipe::Make() {
  int ends[2];
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  read_end_.reset(ends[0]);
  write_end_.reset(ends[1]);
  const int capacity = fcntl(ends[0], F_GETPIPE_SZ);
  capacity_ = capacity > 0 ? static_cast<std::size_t>(capacity) : kDefaultCapacity;
  return true;
}

long SplicePipe::Fill(int from, std::uint64_t limit) {
  if (!made() && !Make()) return -1;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(limit, capacity_ - held_));
  if (wanted == 0) {
    errno = EAGAIN;
    return -1;
  }
  ssize_t moved;
  do moved = splice(from, nullptr, write_end_.get(), nullptr, wanted, kFlags);
  while (moved < 0 && errno == EINTR);
  if (moved > 0) held_ += static_cast<std::size_t>(moved);
  if (held_ == capacity_ && !grown_) Grow();
  return moved;
}

// A pipe that fills up carries a long transfer: a larger one moves it with fewer calls. Unprivileged
// pipes may grow up to fs.pipe-max-size (1 MiB by default) while the user's pipes stay below
// fs.pipe-user-pages-soft; beyond that the pipe keeps its size.
void SplicePipe::Grow() {
  grown_ = true;
  const int capacity = fcntl(write_end_.get(), F_SETPIPE_SZ, static_cast<int>(kLargeCapacity));
  if (capacity > 0) capacity_ = static_cast<std::size_t>(capacity);
}

long SplicePipe::Drain(int to) {
  if (held_ == 0) return 0;
  ssize_t moved;
  do moved = splice(read_end_.get(), nullptr, to, nullptr, held_, kFlags);
  while (moved < 0 && errno == EINTR);
  if (moved > 0) held_ -= static_cast<std::size_t>(moved);
  return moved;
}

}  // namespace guard
