#include "layer/socket_options.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace layer {
namespace {

// Not named by every C library's headers yet.
constexpr int kMultipathTcp = 262;

}  // namespace

int SocketOption(int fd, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  return getsockopt(fd, SOL_SOCKET, option, &value, &length) == 0 ? value : -1;
}

bool CarriesTcp(int fd) {
  const int protocol = SocketOption(fd, SO_PROTOCOL);
  return protocol == IPPROTO_TCP || protocol == kMultipathTcp;
}

}  // namespace layer
