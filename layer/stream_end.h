#pragma once
// How the layer ends a stream it stops, on the program's own socket, so that whatever waits on
// it (a blocking read, poll, select, epoll with its registration, another process that shares the
// socket, a FILE*) sees the end:
//   Answer: the connection to the server is dropped (connect with AF_UNSPEC: the server gets a
//           reset and never the request) and the same socket is connected to a listener of the
//           layer on loopback, which writes the answer (the block page) and closes: the program
//           reads the answer, then the end of the stream, through the kernel like any data.
//   Reset:  the connection is dropped; the program sees ECONNRESET.
// When the answer cannot be put there (no loopback in the program's network namespace), the
// stream is reset.
//
// Thread-safe. Must run inside the layer's guard.
#include <string>

namespace layer {

// False when the answer could not be put there (the stream was reset instead).
bool AnswerInPlace(int fd, const std::string& answer);
void ResetInPlace(int fd);

}  // namespace layer
