/*
 * Client side of the session request. It builds the service's socket path and connects over a Unix
 * stream socket with send and receive time-outs. It refuses any peer whose credentials are not uid
 * 0, writes kSessionRequest, and reads until a newline. It then maps that line to a SessionAnswer.
 * SessionAnswerWord and ParseSessionAnswer share one word table indexed by the enum's value.
 */
#include "platform/service_request.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/machine_root.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// Indexed by SessionAnswer's value, so the order must stay that of the enum: kReady, kStarting,
// kUnfiltered.
constexpr std::string_view kWords[] = {"ready", "starting", "unfiltered"};

}  // namespace

std::string_view SessionAnswerWord(SessionAnswer answer) { return kWords[static_cast<int>(answer)]; }

// The matching word's index becomes the enum value, e.g. "starting" at index 1 gives kStarting. A
// trailing '\r' or blank makes the line unknown.
std::optional<SessionAnswer> ParseSessionAnswer(std::string_view line) {
  for (std::size_t i = 0; i < std::size(kWords); ++i)
    if (line == kWords[i]) return static_cast<SessionAnswer>(i);
  return std::nullopt;
}

std::optional<SessionAnswer> AskServiceForSession(const std::filesystem::path& socket, int timeout_ms) {
  const std::string path = socket.empty() ? std::string(kServiceRunBase) + "/" + kServiceSocketName : socket.string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating NUL, so a path of sizeof sun_path bytes or
  // more is refused rather than cut short.
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::nullopt;
  // Both time-outs bound the connect of a Unix socket, the send and each read.
  const timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  if (setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0 ||
      setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
      connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return std::nullopt;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != 0) return std::nullopt;
  if (send(fd.get(), kSessionRequest.data(), kSessionRequest.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(kSessionRequest.size()))
    return std::nullopt;
  char line[32];
  std::size_t got = 0;
  // Reading stops at the first newline among the bytes received so far. Thirty-two bytes without
  // one, or the peer closing first, count as no answer.
  while (got < sizeof line) {
    const ssize_t n = recv(fd.get(), line + got, sizeof line - got, 0);
    // A read interrupted by a signal is retried; a time-out or any other error ends with nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
    if (const void* newline = std::memchr(line, '\n', got))
      return ParseSessionAnswer({line, static_cast<std::size_t>(static_cast<const char*>(newline) - line)});
  }
  return std::nullopt;
}

}  // namespace platform
