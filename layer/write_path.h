#pragma once
// The path every write of the program onto a socket takes: judged when its descriptor is a stream
// the layer watches (stream.h), the program's own call otherwise. The calls that write a socket
// (intercept.cpp, intercept_transfers.cpp) describe their bytes as a ProgramWrite and hand it here.
#include <sys/types.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "layer/stream.h"

namespace layer {

// Whether a write with these send flags on `fd` must not block.
bool NonBlocking(int fd, int flags);

// A write of the program on `fd`: judged when `fd` is a stream the layer watches; what the call
// returns (errno set with -1).
ssize_t Written(int fd, int flags, const ProgramWrite& call);

template <class RealCall>
class BufferWrite : public ProgramWrite {
 public:
  BufferWrite(const void* buffer, std::size_t length, int flags, RealCall real)
      : buffer_(static_cast<const char*>(buffer)), length_(length), flags_(flags), real_(real) {}
  std::size_t Length() const override { return length_; }
  std::string Gather(std::size_t n) const override { return std::string(buffer_, std::min(n, length_)); }
  ssize_t Real() const override { return real_(); }
  int Flags() const override { return flags_; }

 private:
  const char* buffer_;
  std::size_t length_;
  int flags_;
  RealCall real_;
};

template <class RealCall>
class VectorWrite : public ProgramWrite {
 public:
  VectorWrite(const iovec* parts, int count, int flags, RealCall real)
      : parts_(parts), count_(std::max(count, 0)), flags_(flags), real_(real) {
    for (int i = 0; i < count_; ++i) length_ += parts_[i].iov_len;
  }
  std::size_t Length() const override { return length_; }
  std::string Gather(std::size_t n) const override {
    std::string bytes;
    for (int i = 0; i < count_ && bytes.size() < n; ++i)
      bytes.append(static_cast<const char*>(parts_[i].iov_base), std::min(parts_[i].iov_len, n - bytes.size()));
    return bytes;
  }
  ssize_t Real() const override { return real_(); }
  int Flags() const override { return flags_; }

 private:
  const iovec* parts_;
  int count_;
  std::size_t length_ = 0;
  int flags_;
  RealCall real_;
};

}  // namespace layer
