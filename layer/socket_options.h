#pragma once
// What the layer asks of a program's socket before it judges it.

namespace layer {

// A SOL_SOCKET option of `fd` that is an int, or -1 when it cannot be read.
int SocketOption(int fd, int option);

// Whether `fd` carries TCP: plain TCP or multipath TCP (IPPROTO_MPTCP), which a program asks for
// with the socket's protocol and which reaches a web server like any TCP connection.
bool CarriesTcp(int fd);

}  // namespace layer
