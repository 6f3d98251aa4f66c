// The calls that move bytes into a socket from another descriptor, or write it at an offset, in
// front of which winorbenix.dll puts itself:
//   sendfile, sendfile64      from a file (at *offset when one is given, else from its position)
//   splice                    from a pipe
//   pwritev2, pwritev64v2     at offset -1, which writes a socket like writev (any other offset
//                             fails on a socket: the real call says so)
// On a stream the layer watches they take the judged path of write (write_path.h): the layer
// reads the bytes from the source in chunks, hands each to that path and reports what it took,
// with the caller's semantics kept (an offset advanced by exactly what was taken; a file's
// position put back for bytes read but not taken). On a socket the layer set aside the real call
// goes untouched after one table lookup (the kernel's copy without user memory stays); on any
// other descriptor after one fstat. io_uring submissions skip the C library: no preloaded library
// can come between them and the kernel.
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <string>

#include "layer/layer_guard.h"
#include "layer/layer_process.h"
#include "layer/real_calls.h"
#include "layer/stream_table.h"
#include "layer/write_path.h"

namespace layer {
namespace {

static_assert(sizeof(off_t) == sizeof(off64_t), "the 64-bit forms share the real calls");

// The most the layer reads from a source at a time.
constexpr std::size_t kChunk = 64 * 1024;
// The kernel's cap on the bytes of one transfer.
constexpr std::size_t kMaxTransfer = 0x7ffff000;
// How long one wait for a non-blocking socket to take the rest of what was read from a pipe lasts
// before it writes again.
constexpr int kTakeWaitMs = 100;

enum class Route { kReal, kRefused, kJudged };

// Where a transfer onto `fd` goes: the real call for everything but a socket the layer judges
// (the QUIC port refused).
Route RouteOf(int fd) {
  if (InsideLayer() || KnownNotInstalled() || StreamTable::Instance().KnownNotJudged(fd)) return Route::kReal;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return Route::kReal;
  Guard guard;
  try {
    std::shared_ptr<Stream> stream;
    switch (StreamTable::Instance().ForWrite(fd, NonBlocking(fd, 0), stream)) {
      case StreamTable::Kind::kNotJudged:
        return Route::kReal;
      case StreamTable::Kind::kQuic:
        return Route::kRefused;
      case StreamTable::Kind::kStream:
        return Route::kJudged;
    }
  } catch (...) {
  }
  return Route::kReal;
}

// A transfer onto `fd`: `judged()` on a stream the layer judges, `real()` elsewhere.
template <class RealCall, class JudgedCall>
ssize_t Routed(int fd, RealCall real, JudgedCall judged) {
  switch (RouteOf(fd)) {
    case Route::kReal:
      break;
    case Route::kRefused:
      errno = ECONNREFUSED;
      return -1;
    case Route::kJudged:
      return judged();
  }
  return real();
}

// `bytes` through the judged path: how many it took (-1, errno set).
ssize_t WriteJudged(int fd, int flags, std::string_view bytes) {
  const char* data = bytes.data();
  const std::size_t length = bytes.size();
  return Written(fd, flags, BufferWrite(data, length, flags, [=] { return Real().send(fd, data, length, flags); }));
}

// Bytes read from a source that cannot take them back (a pipe): written until all are taken or
// the stream fails, waiting on a non-blocking socket for it, since they cannot be left where they
// were. How many were taken; -1 (errno set) when none was.
ssize_t TakeAll(int fd, int flags, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = WriteJudged(fd, flags, bytes.substr(done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd, POLLOUT, 0};
      poll(&writable, 1, kTakeWaitMs);
    } else {
      break;
    }
  }
  return done > 0 ? static_cast<ssize_t>(done) : -1;
}

// sendfile on a judged stream: chunks read from `in` (at *offset when given, else from its
// position) handed to the judged path until `count` bytes went, the file ended or the socket took
// less than a chunk.
ssize_t SendFileJudged(int out, int in, off_t* offset, std::size_t count) {
  count = std::min(count, kMaxTransfer);
  // A source without a position to put back (a pipe) gives its bytes once.
  const bool returnable = offset != nullptr || lseek(in, 0, SEEK_CUR) >= 0;
  std::string buffer(std::min(count, kChunk), '\0');
  std::size_t total = 0;
  while (total < count) {
    const std::size_t want = std::min(count - total, kChunk);
    const ssize_t got = offset != nullptr ? pread(in, buffer.data(), want, *offset) : Real().read(in, buffer.data(), want);
    if (got < 0 && total == 0) return -1;
    if (got <= 0) break;
    const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
    ssize_t taken = returnable ? WriteJudged(out, 0, bytes) : TakeAll(out, 0, bytes);
    const int error = errno;
    const ssize_t kept = std::max<ssize_t>(taken, 0);
    if (offset != nullptr) {
      *offset += kept;
    } else if (kept < got && returnable) {
      lseek(in, kept - got, SEEK_CUR);
    }
    total += static_cast<std::size_t>(kept);
    if (kept < got) {
      if (total > 0) break;
      errno = error;
      return taken;  // 0, or -1 with the error
    }
  }
  return static_cast<ssize_t>(total);
}

ssize_t SendFile(int out, int in, off_t* offset, std::size_t count) {
  if (!Real().sendfile) return Missing();
  return Routed(
      out, [=] { return Real().sendfile(out, in, offset, count); },
      [=] { return SendFileJudged(out, in, offset, count); });
}

// splice from the pipe `in` into a judged stream: what the pipe holds (up to `length`, waiting
// for it unless the pipe side is non-blocking) read once and handed to the judged path. A pipe
// cannot take bytes back, so they are written until all are taken (TakeAll).
ssize_t SpliceJudged(int in, loff_t* in_offset, int out, loff_t* out_offset, std::size_t length, unsigned int flags) {
  struct stat st {};
  if (fstat(in, &st) != 0) return -1;
  // The kernel wants a pipe on one side; neither the pipe nor the socket has an offset.
  if (!S_ISFIFO(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  if (in_offset != nullptr || out_offset != nullptr) {
    errno = ESPIPE;
    return -1;
  }
  // Nothing is read from the pipe that a non-blocking side could not start on at once: an empty
  // pipe under SPLICE_F_NONBLOCK, a full non-blocking socket.
  pollfd pipe_ready{in, POLLIN, 0};
  pollfd socket_ready{out, POLLOUT, 0};
  if (((flags & SPLICE_F_NONBLOCK) && poll(&pipe_ready, 1, 0) == 0) ||
      (NonBlocking(out, 0) && poll(&socket_ready, 1, 0) == 0)) {
    errno = EAGAIN;
    return -1;
  }
  std::string buffer(std::min({length, kChunk, kMaxTransfer}), '\0');
  const ssize_t got = Real().read(in, buffer.data(), buffer.size());
  if (got <= 0) return got;
  return TakeAll(out, (flags & SPLICE_F_MORE) ? MSG_MORE : 0, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
}

// The pwritev2 flags that may come with a write on a socket; RWF_NOWAIT makes it non-blocking.
constexpr int kSocketWriteFlags = RWF_HIPRI | RWF_DSYNC | RWF_SYNC | RWF_NOWAIT | RWF_APPEND;

ssize_t PWritev2(int fd, const iovec* parts, int count, off_t offset, int flags) {
  if (!Real().pwritev2) return Missing();
  auto real = [=] { return Real().pwritev2(fd, parts, count, offset, flags); };
  // At any other offset the real call refuses a socket; a bad vector it refuses anyway.
  if (offset != -1 || count < 0 || count > IOV_MAX || (count > 0 && parts == nullptr)) return real();
  return Routed(fd, real, [=]() -> ssize_t {
    if (flags & ~kSocketWriteFlags) {
      errno = EOPNOTSUPP;
      return -1;
    }
    const int send_flags = (flags & RWF_NOWAIT) ? MSG_DONTWAIT : 0;
    return Written(fd, send_flags, VectorWrite(parts, count, send_flags, real));
  });
}

}  // namespace
}  // namespace layer

using namespace layer;

#define Q7_EXPORT extern "C" __attribute__((visibility("default")))

Q7_EXPORT ssize_t sendfile(int out, int in, off_t* offset, size_t count) { return SendFile(out, in, offset, count); }

Q7_EXPORT ssize_t sendfile64(int out, int in, off64_t* offset, size_t count) {
  return SendFile(out, in, reinterpret_cast<off_t*>(offset), count);
}

Q7_EXPORT ssize_t splice(int in, loff_t* in_offset, int out, loff_t* out_offset, size_t length, unsigned int flags) {
  if (!Real().splice) return Missing();
  return Routed(
      out, [=] { return Real().splice(in, in_offset, out, out_offset, length, flags); },
      [=] { return SpliceJudged(in, in_offset, out, out_offset, length, flags); });
}

Q7_EXPORT ssize_t pwritev2(int fd, const iovec* parts, int count, off_t offset, int flags) {
  return PWritev2(fd, parts, count, offset, flags);
}

Q7_EXPORT ssize_t pwritev64v2(int fd, const iovec* parts, int count, off64_t offset, int flags) {
  return PWritev2(fd, parts, count, offset, flags);
}
