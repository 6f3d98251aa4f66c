/*
 * Builds the 403 answer for a stopped web request and puts it where the program reads.
 * AnswerInstead writes the whole answer into one end of a new Unix stream pair, closes that end
 * and moves the other end onto the program's descriptor. The program's next reads then return the
 * answer, then end of stream.
 */
#include "layer/block_answer.h"

#include <fcntl.h>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace layer {
namespace {

// "This Site is Blocked" is the blocked-site dialog's own title.
constexpr const char* kBlockedPage =
    "<html><head><title>This Site is Blocked</title></head><body>"
    "<h1>This Site is Blocked</h1>"
    "<p>The filter of this computer does not allow this site.</p>"
    "</body></html>\n";

constexpr const char* kNotRunningPage =
    "<html><head><title>The filter is not running</title></head><body>"
    "<h1>The filter is not running</h1>"
    "<p>Web pages are blocked until the filtering program of this computer runs again.</p>"
    "</body></html>\n";

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL makes a closed peer an error rather than SIGPIPE. An interrupted send is
    // retried; a send of zero bytes or any other error gives up.
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string BlockAnswer(BlockReason reason) {
  std::string page = reason == BlockReason::kBlocked ? kBlockedPage : kNotRunningPage;
  return "HTTP/1.1 403 Forbidden\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Length: " + std::to_string(page.size()) + "\r\n"
         "Cache-Control: no-store\r\n"
         "Connection: close\r\n"
         "\r\n" + page;
}

bool AnswerInstead(int fd, BlockReason reason) {
  int status_flags = fcntl(fd, F_GETFL);
  int descriptor_flags = fcntl(fd, F_GETFD);
  if (status_flags < 0 || descriptor_flags < 0) return false;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  bool written = WriteAll(pair[1], BlockAnswer(reason));
  ::close(pair[1]);  // the program reads the answer, then the end of the stream
  // dup3 swaps the descriptor in one step and keeps its close-on-exec bit. The status flags read
  // before, such as O_NONBLOCK, are then set on it so the program's calls behave as they did. Any
  // failed step returns false.
  bool replaced = written &&
                  dup3(pair[0], fd, (descriptor_flags & FD_CLOEXEC) ? O_CLOEXEC : 0) == fd &&
                  fcntl(fd, F_SETFL, status_flags) == 0;
  ::close(pair[0]);
  return replaced;
}

}  // namespace layer
