// The socket calls that winorbenix.dll puts in front of the C library's (loaded with LD_PRELOAD;
// the version script exports only these). Each one passes straight through unless the layer is
// installed (layer_process.h) and the call concerns what the layer judges:
//   connect   TCP to an IPv4 (or IPv4-mapped IPv6) address: the connection is asked about in
//             record form before the real connect, so a blocked one never opens (ECONNREFUSED).
//             UDP to port 443 (QUIC) is refused, so browsers fall back to TCP where the layer sees
//             the server name. Every TCP stream connected here is then watched for its first bytes.
//   send, sendto, sendmsg, write, writev
//             the first bytes of a watched stream (first_bytes.h): a web request, a TLS
//             ClientHello or a news GROUP line is asked about in text form before it is written.
//             Blocked: a web request gets the 403 answer (block_answer.h); TLS and news streams
//             are reset (ECONNRESET). sendto and sendmsg to UDP port 443 are refused like connect.
//   close     forgets a watched stream.
// While no control program answers, web, TLS and news streams are stopped with the "not running"
// answer unless LAYER_FAIL_OPEN is set; loopback destinations pass then.
//
// A thread-local guard lets the layer's own calls (its exchange with the control program) go
// straight through. errno is kept for the caller; nothing thrown leaves these functions.
#include <dlfcn.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "layer/ask_control.h"
#include "layer/block_answer.h"
#include "layer/layer_process.h"
#include "layer/stream_table.h"

namespace layer {
namespace {

thread_local bool inside_layer = false;

// Marks the calling thread as inside the layer and keeps the caller's errno.
class Guard {
 public:
  Guard() : saved_errno_(errno) { inside_layer = true; }
  ~Guard() {
    inside_layer = false;
    errno = saved_errno_;
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  int saved_errno_;
};

template <class Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using ConnectFn = int (*)(int, const sockaddr*, socklen_t);
using SendFn = ssize_t (*)(int, const void*, size_t, int);
using SendToFn = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
using SendMsgFn = ssize_t (*)(int, const msghdr*, int);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using WriteVFn = ssize_t (*)(int, const iovec*, int);
using CloseFn = int (*)(int);

ConnectFn real_connect() { static ConnectFn f = Real<ConnectFn>("connect"); return f; }
SendFn real_send() { static SendFn f = Real<SendFn>("send"); return f; }
SendToFn real_sendto() { static SendToFn f = Real<SendToFn>("sendto"); return f; }
SendMsgFn real_sendmsg() { static SendMsgFn f = Real<SendMsgFn>("sendmsg"); return f; }
WriteFn real_write() { static WriteFn f = Real<WriteFn>("write"); return f; }
WriteVFn real_writev() { static WriteVFn f = Real<WriteVFn>("writev"); return f; }
CloseFn real_close() { static CloseFn f = Real<CloseFn>("close"); return f; }

constexpr std::uint16_t kQuicPort = 443;

int SocketType(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 ? type : -1;
}

std::uint16_t PortOf(const sockaddr* address) {
  if (address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  if (address->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  return 0;
}

// The dotted IPv4 address of an IPv4 or IPv4-mapped IPv6 address; empty for any other.
std::string DottedIpv4(const sockaddr* address) {
  in_addr v4{};
  if (address->sa_family == AF_INET) {
    v4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  } else if (address->sa_family == AF_INET6 &&
             IN6_IS_ADDR_V4MAPPED(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr)) {
    std::memcpy(&v4, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr[12], sizeof v4);
  } else {
    return {};
  }
  char text[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &v4, text, sizeof text) ? text : std::string();
}

bool IsInternet(const sockaddr* address, socklen_t length) {
  return address != nullptr && length >= sizeof(sa_family_t) &&
         (address->sa_family == AF_INET || address->sa_family == AF_INET6);
}

enum class Action { kWrite, kAnswered, kReset };

// Decides the first bytes of a watched stream.
Action JudgeFirstBytes(int fd, std::string_view bytes) {
  if (!Installed()) {
    StreamTable::Instance().Forget(fd);
    return Action::kWrite;
  }
  StreamStart start = StreamTable::Instance().Examine(fd, bytes);
  if (!start.decided || start.first.kind == StreamKind::kOther || start.first.kind == StreamKind::kIncomplete)
    return Action::kWrite;
  Answer answer = Answer::kNoControl;
  try {
    answer = AskAboutText(start.first.text);
  } catch (...) {
    // The exchange could not be made (say the machine root is out of reach): the same as no
    // control program answering.
  }
  BlockReason reason = BlockReason::kBlocked;
  if (answer == Answer::kPass) return Action::kWrite;
  if (answer == Answer::kNoControl) {
    bool fail_open = false;
    try {
      fail_open = FailOpen();
    } catch (...) {
    }
    if (start.loopback || fail_open) return Action::kWrite;
    reason = BlockReason::kNotRunning;
  }
  DebugLine(std::string(reason == BlockReason::kBlocked ? "blocked: " : "no control program, stopped: ") +
            start.first.text.substr(0, start.first.text.find('\r')));
  if (start.first.kind == StreamKind::kWebRequest && AnswerInstead(fd, reason)) return Action::kAnswered;
  shutdown(fd, SHUT_RDWR);
  return Action::kReset;
}

// Runs a write call: judges the first bytes of a watched stream, then writes or answers.
template <class Gather, class Write>
ssize_t WriteCall(int fd, std::size_t total, Gather gather, Write write) {
  if (inside_layer || !StreamTable::Instance().Pending(fd)) return write();
  Action action = Action::kWrite;
  {
    Guard guard;
    try {
      action = JudgeFirstBytes(fd, gather());
    } catch (...) {
      action = Action::kWrite;
    }
  }
  switch (action) {
    case Action::kWrite:
      return write();
    case Action::kAnswered:
      return static_cast<ssize_t>(total);  // the request "went out"; the answer waits to be read
    case Action::kReset:
      errno = ECONNRESET;
      return -1;
  }
  return write();
}

std::size_t IoLength(const iovec* parts, int count) {
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) total += parts[i].iov_len;
  return total;
}

std::string IoBytes(const iovec* parts, int count) {
  std::string bytes;
  for (int i = 0; i < count && bytes.size() < kMaxFirstBytes; ++i) {
    std::size_t take = std::min(parts[i].iov_len, kMaxFirstBytes - bytes.size());
    bytes.append(static_cast<const char*>(parts[i].iov_base), take);
  }
  return bytes;
}

std::string_view Head(const void* buffer, std::size_t length) {
  return {static_cast<const char*>(buffer), std::min(length, kMaxFirstBytes)};
}

enum class ConnectAction { kConnect, kRefuse };

ConnectAction JudgeConnect(int fd, const sockaddr* address, socklen_t length) {
  if (!Installed()) return ConnectAction::kConnect;
  int type = SocketType(fd);
  if (type == SOCK_DGRAM && PortOf(address) == kQuicPort) {
    DebugLine("QUIC refused");
    return ConnectAction::kRefuse;
  }
  if (type != SOCK_STREAM) return ConnectAction::kConnect;
  // A second connect on a stream still waiting for its first bytes is a non-blocking connect
  // asking how it went: it was judged already.
  if (StreamTable::Instance().Pending(fd)) return ConnectAction::kConnect;
  std::string dotted = DottedIpv4(address);
  if (!dotted.empty() && AskAboutConnection(dotted, PortOf(address)) == Answer::kBlock) {
    DebugLine("connection refused: " + dotted + ":" + std::to_string(PortOf(address)));
    return ConnectAction::kRefuse;
  }
  StreamTable::Instance().Track(fd, address, length);
  return ConnectAction::kConnect;
}

// Runs a datagram send: QUIC is refused, everything else is sent.
template <class Send>
ssize_t DatagramCall(int fd, const sockaddr* address, socklen_t length, Send send) {
  if (inside_layer || !IsInternet(address, length) || PortOf(address) != kQuicPort) return send();
  bool refuse = false;
  {
    Guard guard;
    try {
      refuse = Installed() && SocketType(fd) == SOCK_DGRAM;
    } catch (...) {
    }
  }
  if (!refuse) return send();
  errno = ECONNREFUSED;
  return -1;
}

}  // namespace
}  // namespace layer

using namespace layer;

extern "C" {

__attribute__((visibility("default"))) int connect(int fd, const sockaddr* address, socklen_t length) {
  if (inside_layer || !IsInternet(address, length)) return real_connect()(fd, address, length);
  ConnectAction action = ConnectAction::kConnect;
  {
    Guard guard;
    try {
      action = JudgeConnect(fd, address, length);
    } catch (...) {
      action = ConnectAction::kConnect;
    }
  }
  if (action == ConnectAction::kRefuse) {
    errno = ECONNREFUSED;
    return -1;
  }
  return real_connect()(fd, address, length);
}

__attribute__((visibility("default"))) ssize_t send(int fd, const void* buffer, size_t length, int flags) {
  return WriteCall(fd, length, [&] { return Head(buffer, length); },
                   [&] { return real_send()(fd, buffer, length, flags); });
}

__attribute__((visibility("default"))) ssize_t sendto(int fd, const void* buffer, size_t length, int flags,
                                                      const sockaddr* address, socklen_t address_length) {
  auto real = [&] { return real_sendto()(fd, buffer, length, flags, address, address_length); };
  return DatagramCall(fd, address, address_length, [&] {
    return WriteCall(fd, length, [&] { return Head(buffer, length); }, real);
  });
}

__attribute__((visibility("default"))) ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  auto real = [&] { return real_sendmsg()(fd, message, flags); };
  if (message == nullptr) return real();
  return DatagramCall(fd, static_cast<const sockaddr*>(message->msg_name), message->msg_namelen, [&] {
    return WriteCall(fd, IoLength(message->msg_iov, static_cast<int>(message->msg_iovlen)),
                     [&] { return IoBytes(message->msg_iov, static_cast<int>(message->msg_iovlen)); }, real);
  });
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* buffer, size_t length) {
  return WriteCall(fd, length, [&] { return Head(buffer, length); },
                   [&] { return real_write()(fd, buffer, length); });
}

__attribute__((visibility("default"))) ssize_t writev(int fd, const iovec* parts, int count) {
  return WriteCall(fd, IoLength(parts, count), [&] { return IoBytes(parts, count); },
                   [&] { return real_writev()(fd, parts, count); });
}

__attribute__((visibility("default"))) int close(int fd) {
  if (!inside_layer && StreamTable::Instance().Pending(fd)) {
    Guard guard;
    try {
      StreamTable::Instance().Forget(fd);
    } catch (...) {
    }
  }
  return real_close()(fd);
}

}  // extern "C"
