/*
 * Routes one program write: the stream table decides whether it passes to the real call untouched,
 * fails as refused QUIC, or goes through the socket's Stream, and the result and errno are carried
 * out of the guard.
 */
#include "layer/write_path.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "layer/layer_guard.h"
#include "layer/layer_process.h"
#include "layer/real_calls.h"
#include "layer/stream_table.h"

namespace layer {

// Non-blocking when the call's flags ask for it or the descriptor itself is.
bool NonBlocking(int fd, int flags) {
  return (flags & MSG_DONTWAIT) != 0 || (Real().fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

ssize_t Written(int fd, int flags, const ProgramWrite& call) {
  // Calls made from inside the layer, or while it is known not to be installed, go straight to the
  // real call.
  if (InsideLayer() || KnownNotInstalled()) return call.Real();
  ssize_t result = 0;
  int error = 0;
  bool pass = false;
  {
    Guard guard;  // restores errno: the outcome is carried out of it
    try {
      const bool nonblocking = NonBlocking(fd, flags);
      std::shared_ptr<Stream> stream;
      switch (StreamTable::Instance().ForWrite(fd, nonblocking, stream)) {
        case StreamTable::Kind::kNotJudged:
          pass = true;
          break;
        case StreamTable::Kind::kQuic:
          result = -1;
          error = ECONNREFUSED;
          break;
        case StreamTable::Kind::kStream:
          // errno is taken here because the guard restores it on leaving.
          result = stream->Write(fd, call, nonblocking);
          error = errno;
          break;
      }
    } catch (...) {
      pass = true;
    }
  }
  // The real call runs only after the guard has been left.
  if (pass) return call.Real();
  if (result < 0) errno = error;
  return result;
}

}  // namespace layer
