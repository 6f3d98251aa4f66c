// The calls that winorbenix.dll puts in front of the C library's (loaded with LD_PRELOAD; the
// version script exports only these). Each one passes straight through unless the layer is
// installed (layer_process.h) and the call concerns what the layer judges:
//   connect, and sendto/sendmsg with MSG_FASTOPEN
//             TCP to an IPv4 (or IPv4-mapped IPv6) address: the connection is asked about in
//             record form before the real connect, so a blocked one never opens (ECONNREFUSED);
//             IPv6 connections are judged by their bytes alone. UDP to port 443 (QUIC) is refused,
//             so browsers fall back to TCP where the layer sees the server name. The stream is then
//             watched (stream_table.h, stream.h).
//   write, writev, send, sendto, sendmsg, sendmmsg
//             every path of bytes onto a watched stream, or onto a TCP socket connected behind
//             the layer's back: its requests are judged before they leave (stream.h). A FILE* on
//             a socket goes the same way (intercept_files.cpp), and so do sendfile, splice and
//             pwritev2 (intercept_transfers.cpp).
//   read, readv, recv, recvfrom, recvmsg (and the C library's checked variants)
//             wait while the layer puts a block answer in place on the stream being read.
//   accept, accept4
//             the program serves on what it accepts: not judged.
//   close, close_range, dup, dup2, dup3, fcntl
//             follow the program's descriptors of a stream; the layer's own descriptors are kept
//             from the program (own_descriptors.h).
//   socket, open, openat   only the layer's own (inside its guard): moved out of the program's way.
//   syscall   a raw system call of any of the above goes the same way.
//
// The layer's own calls (inside its guard, layer_guard.h) go straight through. errno is kept for
// the caller; nothing thrown leaves these functions (an error of the layer lets the call go on).
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>

#include "layer/ask_control.h"
#include "layer/layer_guard.h"
#include "layer/layer_process.h"
#include "layer/own_descriptors.h"
#include "layer/socket_options.h"
#include "layer/real_calls.h"
#include "layer/stream.h"
#include "layer/stream_table.h"
#include "layer/write_path.h"

namespace layer {
namespace {

constexpr std::uint16_t kQuicPort = 443;
// How long a read waits for a block answer being put in place on its stream.
constexpr auto kEndingWait = std::chrono::seconds(2);

// An IPv4 or IPv6 address as long as its family needs (a shorter one is not read: the C library
// refuses it).
bool IsInternet(const sockaddr* address, socklen_t length) {
  if (address == nullptr || length < static_cast<socklen_t>(sizeof(sa_family_t))) return false;
  if (address->sa_family == AF_INET) return length >= static_cast<socklen_t>(sizeof(sockaddr_in));
  if (address->sa_family == AF_INET6) return length >= static_cast<socklen_t>(sizeof(sockaddr_in6));
  return false;
}

std::uint16_t PortOf(const sockaddr* address) {
  return address->sa_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port)
                                        : ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
}

// A result and the errno that goes with it, carried out of a guard (which restores errno).
struct Outcome {
  ssize_t result;
  int error;
  ssize_t Give() const {
    if (result < 0) errno = error;
    return result;
  }
};

// --- writes ---------------------------------------------------------------------------------------

// A datagram to port 443 (QUIC) is refused.
bool IsQuic(int fd, const sockaddr* address, socklen_t length) {
  if (!IsInternet(address, length) || PortOf(address) != kQuicPort) return false;
  Guard guard;
  try {
    return Installed() && SocketOption(fd, SO_TYPE) == SOCK_DGRAM;
  } catch (...) {
    return false;
  }
}

// --- connect -------------------------------------------------------------------------------------

// Whether a connect on this TCP socket starts a connection: not when one is on its way or open
// (the program asks how a non-blocking connect went), nor on a socket that is no TCP stream (a raw
// socket of protocol TCP has no TCP state).
bool StartsConnection(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE;
}

Outcome Connected(int fd, const sockaddr* address, socklen_t length) {
  auto real = [&]() -> Outcome {
    int result = Real().connect(fd, address, length);
    return {result, errno};
  };
  Guard guard;
  try {
    if (!Installed()) return real();
    if (PortOf(address) == kQuicPort && SocketOption(fd, SO_TYPE) == SOCK_DGRAM) {
      DebugLine("QUIC refused");
      return {-1, ECONNREFUSED};
    }
    if (!CarriesTcp(fd) || !StartsConnection(fd)) return real();
    bool ipv4 = false;
    StreamStart start{DestinationOf(address, ipv4), IsLoopback(address), std::nullopt};
    const bool nonblocking = NonBlocking(fd, 0);
    if (ipv4) {
      Asking asking = Asking::AboutConnection(start.destination.host, start.destination.port, nonblocking);
      if (!asking.Answered()) {
        start.connection = std::move(asking);
      } else if (asking.answer() == Answer::kBlock) {
        DebugLine("connection refused: " + start.destination.host + ":" + std::to_string(start.destination.port));
        return {-1, ECONNREFUSED};
      }
    }
    Outcome outcome = real();
    if (outcome.result == 0 || outcome.error == EINPROGRESS || outcome.error == EINTR) {
      const bool open_question = start.connection.has_value();
      auto stream = std::make_shared<Stream>(std::move(start), 0);
      StreamTable::Instance().Add(fd, stream);
      if (open_question) stream->FinishConnectionLater(fd);
    }
    return outcome;
  } catch (...) {
    return real();
  }
}

// --- reads ---------------------------------------------------------------------------------------

// Waits (briefly) while the layer puts a block answer in place on the stream of `fd`; whether it did.
bool WaitWhileEnding(int fd) {
  if (InsideLayer() || !Stream::AnyEnding()) return false;
  Guard guard;
  std::shared_ptr<Stream> stream = StreamTable::Instance().Ending(fd);
  if (!stream) return false;
  const auto deadline = std::chrono::steady_clock::now() + kEndingWait;
  while (stream->Ending() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return true;
}

// A read of the program: one that met the connection dropped under it while the layer put its
// answer in place reads again, and gets the answer.
template <class Read>
ssize_t ReadCall(int fd, Read read) {
  WaitWhileEnding(fd);
  ssize_t n = read();
  if (n <= 0 && (n == 0 || errno == ECONNRESET || errno == ENOTCONN) && WaitWhileEnding(fd)) n = read();
  return n;
}

// --- the program's descriptors -------------------------------------------------------------------

// fcntl commands that change a descriptor (not read it or duplicate it).
bool Changes(int command) {
  switch (command) {
    case F_GETFD:
    case F_GETFL:
    case F_GETLK:
    case F_OFD_GETLK:
    case F_GETOWN:
    case F_GETOWN_EX:
    case F_GETSIG:
    case F_GETLEASE:
    case F_GETPIPE_SZ:
    case F_GET_SEALS:
    case F_DUPFD:
    case F_DUPFD_CLOEXEC:
      return false;
    default:
      return true;
  }
}

int Fcntl(int fd, int command, long argument) {
  if (!Real().fcntl) return Missing();
  if (!InsideLayer() && Changes(command) && IsOwn(fd)) return 0;
  int result = Real().fcntl(fd, command, argument);
  if (result >= 0 && !InsideLayer() && (command == F_DUPFD || command == F_DUPFD_CLOEXEC)) {
    int saved = errno;
    StreamTable::Instance().Duplicated(fd, result);
    errno = saved;
  }
  return result;
}

// The program's dup2/dup3 onto `to`: `to` stops being the layer's, and follows `from`'s stream.
template <class Dup>
int Duplicate(int from, int to, Dup dup) {
  if (InsideLayer()) return dup();
  LoseOwn(to);
  int result = dup();
  if (result >= 0) {
    int saved = errno;
    StreamTable::Instance().Duplicated(from, result);
    errno = saved;
  }
  return result;
}

}  // namespace
}  // namespace layer

using namespace layer;

#define Q7_EXPORT extern "C" __attribute__((visibility("default")))

Q7_EXPORT int connect(int fd, const sockaddr* address, socklen_t length) {
  if (!Real().connect) return Missing();
  if (InsideLayer() || !IsInternet(address, length)) return Real().connect(fd, address, length);
  return static_cast<int>(Connected(fd, address, length).Give());
}

Q7_EXPORT int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
  if (!Real().accept4) return Missing();
  int accepted = Real().accept4(fd, address, length, flags);
  if (accepted >= 0 && !InsideLayer()) {
    int saved = errno;
    StreamTable::Instance().Accepted(accepted);
    errno = saved;
  }
  return accepted;
}

Q7_EXPORT int accept(int fd, sockaddr* address, socklen_t* length) { return accept4(fd, address, length, 0); }

Q7_EXPORT ssize_t write(int fd, const void* buffer, size_t length) {
  if (!Real().write) return Missing();
  return Written(fd, 0, BufferWrite(buffer, length, 0, [=] { return Real().write(fd, buffer, length); }));
}

Q7_EXPORT ssize_t writev(int fd, const iovec* parts, int count) {
  if (!Real().writev) return Missing();
  if (count < 0 || (count > 0 && parts == nullptr)) return Real().writev(fd, parts, count);
  return Written(fd, 0, VectorWrite(parts, count, 0, [=] { return Real().writev(fd, parts, count); }));
}

Q7_EXPORT ssize_t send(int fd, const void* buffer, size_t length, int flags) {
  if (!Real().send) return Missing();
  return Written(fd, flags, BufferWrite(buffer, length, flags, [=] { return Real().send(fd, buffer, length, flags); }));
}

Q7_EXPORT ssize_t sendto(int fd, const void* buffer, size_t length, int flags, const sockaddr* address,
                         socklen_t address_length) {
  if (!Real().sendto) return Missing();
  auto real = [=] { return Real().sendto(fd, buffer, length, flags, address, address_length); };
  if (InsideLayer()) return real();
  if (IsQuic(fd, address, address_length)) {
    errno = ECONNREFUSED;
    return -1;
  }
  // TCP Fast Open connects with its first bytes: judged as a connect, then as a write.
  if ((flags & MSG_FASTOPEN) && IsInternet(address, address_length)) {
    if (connect(fd, address, address_length) != 0 && errno != EISCONN) return -1;
    return send(fd, buffer, length, flags & ~MSG_FASTOPEN);
  }
  return Written(fd, flags, BufferWrite(buffer, length, flags, real));
}

Q7_EXPORT ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  if (!Real().sendmsg) return Missing();
  auto real = [=] { return Real().sendmsg(fd, message, flags); };
  if (InsideLayer() || message == nullptr) return real();
  const auto* address = static_cast<const sockaddr*>(message->msg_name);
  if (IsQuic(fd, address, message->msg_namelen)) {
    errno = ECONNREFUSED;
    return -1;
  }
  if ((flags & MSG_FASTOPEN) && IsInternet(address, message->msg_namelen)) {
    if (connect(fd, address, message->msg_namelen) != 0 && errno != EISCONN) return -1;
    msghdr connected = *message;
    connected.msg_name = nullptr;
    connected.msg_namelen = 0;
    return sendmsg(fd, &connected, flags & ~MSG_FASTOPEN);
  }
  if (message->msg_controllen > 0 || message->msg_iovlen > static_cast<std::size_t>(IOV_MAX)) return real();
  return Written(fd, flags, VectorWrite(message->msg_iov, static_cast<int>(message->msg_iovlen), flags, real));
}

Q7_EXPORT int sendmmsg(int fd, mmsghdr* messages, unsigned int count, int flags) {
  auto* real = Real().sendmmsg;
  if (!real) return Missing();
  if (InsideLayer() || messages == nullptr || count == 0) return real(fd, messages, count, flags);
  for (unsigned int i = 0; i < count; ++i) {
    if (IsQuic(fd, static_cast<const sockaddr*>(messages[i].msg_hdr.msg_name), messages[i].msg_hdr.msg_namelen)) {
      errno = ECONNREFUSED;
      return -1;
    }
  }
  if (SocketOption(fd, SO_TYPE) != SOCK_STREAM) return real(fd, messages, count, flags);
  // On a stream, one message after the other, each judged as a sendmsg.
  unsigned int sent = 0;
  for (; sent < count; ++sent) {
    ssize_t n = sendmsg(fd, &messages[sent].msg_hdr, flags);
    if (n < 0) return sent > 0 ? static_cast<int>(sent) : -1;
    messages[sent].msg_len = static_cast<unsigned int>(n);
  }
  return static_cast<int>(sent);
}

Q7_EXPORT ssize_t read(int fd, void* buffer, size_t length) {
  if (!Real().read) return Missing();
  return ReadCall(fd, [=] { return Real().read(fd, buffer, length); });
}

Q7_EXPORT ssize_t __read_chk(int fd, void* buffer, size_t length, size_t buffer_length) {
  if (!Real().read_chk) return Missing();
  return ReadCall(fd, [=] { return Real().read_chk(fd, buffer, length, buffer_length); });
}

Q7_EXPORT ssize_t readv(int fd, const iovec* parts, int count) {
  if (!Real().readv) return Missing();
  return ReadCall(fd, [=] { return Real().readv(fd, parts, count); });
}

Q7_EXPORT ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  if (!Real().recv) return Missing();
  return ReadCall(fd, [=] { return Real().recv(fd, buffer, length, flags); });
}

Q7_EXPORT ssize_t __recv_chk(int fd, void* buffer, size_t length, size_t buffer_length, int flags) {
  if (!Real().recv_chk) return Missing();
  return ReadCall(fd, [=] { return Real().recv_chk(fd, buffer, length, buffer_length, flags); });
}

Q7_EXPORT ssize_t recvfrom(int fd, void* buffer, size_t length, int flags, sockaddr* address, socklen_t* address_length) {
  if (!Real().recvfrom) return Missing();
  return ReadCall(fd, [=] { return Real().recvfrom(fd, buffer, length, flags, address, address_length); });
}

Q7_EXPORT ssize_t __recvfrom_chk(int fd, void* buffer, size_t length, size_t buffer_length, int flags,
                                 sockaddr* address, socklen_t* address_length) {
  if (!Real().recvfrom_chk) return Missing();
  return ReadCall(fd, [=] {
    return Real().recvfrom_chk(fd, buffer, length, buffer_length, flags, address, address_length);
  });
}

Q7_EXPORT ssize_t recvmsg(int fd, msghdr* message, int flags) {
  if (!Real().recvmsg) return Missing();
  return ReadCall(fd, [=] { return Real().recvmsg(fd, message, flags); });
}

Q7_EXPORT int close(int fd) {
  if (!Real().close) return Missing();
  if (InsideLayer()) {
    ForgetOwn(fd);
    return Real().close(fd);
  }
  if (IsOwn(fd)) return 0;  // the program did not open it
  int saved = errno;
  StreamTable::Instance().Closed(fd);
  errno = saved;
  return Real().close(fd);
}

Q7_EXPORT int close_range(unsigned int first, unsigned int last, int flags) {
  if (InsideLayer()) return Real().close_range ? Real().close_range(first, last, flags) : Missing();
  if (!(flags & CLOSE_RANGE_CLOEXEC)) {
    int saved = errno;
    for (unsigned int fd = first; fd <= last && fd < (1u << 16); ++fd) StreamTable::Instance().Closed(static_cast<int>(fd));
    errno = saved;
  }
  return CloseRangeAround(first, last, flags);
}

Q7_EXPORT int dup(int fd) {
  if (!Real().dup) return Missing();
  int result = Real().dup(fd);
  if (result >= 0 && !InsideLayer()) {
    int saved = errno;
    StreamTable::Instance().Duplicated(fd, result);
    errno = saved;
  }
  return result;
}

Q7_EXPORT int dup2(int from, int to) {
  if (!Real().dup2) return Missing();
  return Duplicate(from, to, [=] { return Real().dup2(from, to); });
}

Q7_EXPORT int dup3(int from, int to, int flags) {
  if (!Real().dup3) return Missing();
  return Duplicate(from, to, [=] { return Real().dup3(from, to, flags); });
}

Q7_EXPORT int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  long argument = va_arg(arguments, long);
  va_end(arguments);
  return Fcntl(fd, command, argument);
}

Q7_EXPORT int fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  long argument = va_arg(arguments, long);
  va_end(arguments);
  return Fcntl(fd, command, argument);
}

Q7_EXPORT int socket(int domain, int type, int protocol) {
  if (!Real().socket) return Missing();
  int fd = Real().socket(domain, type, protocol);
  return InsideLayer() ? AdoptOwn(fd) : fd;
}

namespace {

// open's optional mode, present when the flags create a file.
mode_t ModeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

Q7_EXPORT int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  if (!Real().open) return Missing();
  int fd = Real().open(path, flags, mode);
  return InsideLayer() ? AdoptOwn(fd) : fd;
}

Q7_EXPORT int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return open(path, flags, mode);
}

Q7_EXPORT int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  if (!Real().openat) return Missing();
  int fd = Real().openat(directory, path, flags, mode);
  return InsideLayer() ? AdoptOwn(fd) : fd;
}

Q7_EXPORT int openat64(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return openat(directory, path, flags, mode);
}

Q7_EXPORT long syscall(long number, ...) {
  va_list arguments;
  va_start(arguments, number);
  long a[6];
  for (long& argument : a) argument = va_arg(arguments, long);
  va_end(arguments);
  if (!Real().syscall) return Missing();
  if (!InsideLayer()) {
    const auto fd = static_cast<int>(a[0]);
    const auto* address = reinterpret_cast<const sockaddr*>(a[1]);
    switch (number) {
      case SYS_connect:
        return connect(fd, address, static_cast<socklen_t>(a[2]));
      case SYS_write:
        return write(fd, reinterpret_cast<const void*>(a[1]), static_cast<size_t>(a[2]));
      case SYS_writev:
        return writev(fd, reinterpret_cast<const iovec*>(a[1]), static_cast<int>(a[2]));
      case SYS_sendto:
        return sendto(fd, reinterpret_cast<const void*>(a[1]), static_cast<size_t>(a[2]), static_cast<int>(a[3]),
                      reinterpret_cast<const sockaddr*>(a[4]), static_cast<socklen_t>(a[5]));
      case SYS_sendmsg:
        return sendmsg(fd, reinterpret_cast<const msghdr*>(a[1]), static_cast<int>(a[2]));
      case SYS_pwritev2:  // on a 64-bit system the offset is the low word whole
        return pwritev2(fd, reinterpret_cast<const iovec*>(a[1]), static_cast<int>(a[2]), static_cast<off_t>(a[3]),
                        static_cast<int>(a[5]));
      case SYS_sendfile:
        return sendfile(fd, static_cast<int>(a[1]), reinterpret_cast<off_t*>(a[2]), static_cast<size_t>(a[3]));
      case SYS_splice:
        return splice(fd, reinterpret_cast<loff_t*>(a[1]), static_cast<int>(a[2]), reinterpret_cast<loff_t*>(a[3]),
                      static_cast<size_t>(a[4]), static_cast<unsigned int>(a[5]));
      case SYS_sendmmsg:
        return sendmmsg(fd, reinterpret_cast<mmsghdr*>(a[1]), static_cast<unsigned int>(a[2]), static_cast<int>(a[3]));
      case SYS_read:
        return read(fd, reinterpret_cast<void*>(a[1]), static_cast<size_t>(a[2]));
      case SYS_readv:
        return readv(fd, reinterpret_cast<const iovec*>(a[1]), static_cast<int>(a[2]));
      case SYS_recvfrom:
        return recvfrom(fd, reinterpret_cast<void*>(a[1]), static_cast<size_t>(a[2]), static_cast<int>(a[3]),
                        reinterpret_cast<sockaddr*>(a[4]), reinterpret_cast<socklen_t*>(a[5]));
      case SYS_recvmsg:
        return recvmsg(fd, reinterpret_cast<msghdr*>(a[1]), static_cast<int>(a[2]));
      case SYS_accept:
        return accept(fd, reinterpret_cast<sockaddr*>(a[1]), reinterpret_cast<socklen_t*>(a[2]));
      case SYS_accept4:
        return accept4(fd, reinterpret_cast<sockaddr*>(a[1]), reinterpret_cast<socklen_t*>(a[2]), static_cast<int>(a[3]));
      case SYS_close:
        return close(fd);
      case SYS_close_range:
        return close_range(static_cast<unsigned int>(a[0]), static_cast<unsigned int>(a[1]), static_cast<int>(a[2]));
      case SYS_dup:
        return dup(fd);
      case SYS_dup2:
        return dup2(fd, static_cast<int>(a[1]));
      case SYS_dup3:
        return dup3(fd, static_cast<int>(a[1]), static_cast<int>(a[2]));
      case SYS_fcntl:
        return Fcntl(fd, static_cast<int>(a[1]), a[2]);
      default:
        break;
    }
  }
  return Real().syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
