/*
 * Carries newline-ended lines, and descriptors passed beside them, over a non-blocking Unix stream
 * socket. Read drains recvmsg until it would block. It keeps a partial line in input_ across
 * calls, and holds received descriptors in arrival order for TakeDescriptor. Queue stores each
 * line with the descriptor it owns, and Flush sends the lines front first, attaching a descriptor
 * only to the first send of its line. The destructor closes every descriptor still held.
 */
#include "framework/backend/screen/session_channel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace framework {

SessionChannel::SessionChannel(platform::UniqueFd socket) : socket_(std::move(socket)) {
  // If F_GETFL fails the flag is left unset, but MSG_DONTWAIT on each call still keeps reads and
  // writes from blocking.
  const int flags = fcntl(socket_.get(), F_GETFL);
  if (flags >= 0) fcntl(socket_.get(), F_SETFL, flags | O_NONBLOCK);
}

SessionChannel::~SessionChannel() {
  for (int descriptor : received_) close(descriptor);
  for (const Outgoing& item : queued_)
    if (item.descriptor >= 0) close(item.descriptor);
}

bool SessionChannel::Read(std::vector<std::string>& lines) {
  for (;;) {
    char buffer[65536];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxSessionDescriptors)];
    iovec part{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(socket_.get(), &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    // An interrupted call, or nothing left to read, keeps the connection open; only other errors
    // end it.
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // Descriptors are taken before the end-of-stream check, so none that arrived in this call stay
    // unclosed.
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      // The count comes from the payload length: a cmsg_len of CMSG_LEN(8) holds two descriptors.
      const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int descriptor = -1;
        std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof descriptor);
        if (received_.size() < kMaxSessionDescriptors) received_.push_back(descriptor);
        else close(descriptor);
      }
    }
    if (got == 0) return false;
    input_.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    // For input "a\nbc" this yields "a", and the erase below leaves "bc" for the next read.
    for (std::size_t end; (end = input_.find('\n', start)) != std::string::npos; start = end + 1) {
      if (end - start > kMaxSessionLine) return false;
      lines.push_back(input_.substr(start, end - start));
    }
    input_.erase(0, start);
    // A partial line already past the limit cannot end within it.
    if (input_.size() > kMaxSessionLine) return false;
  }
}

platform::UniqueFd SessionChannel::TakeDescriptor() {
  if (received_.empty()) return platform::UniqueFd();
  platform::UniqueFd taken(received_.front());
  received_.pop_front();
  return taken;
}

void SessionChannel::Queue(std::string line, platform::UniqueFd descriptor) {
  line += '\n';
  queued_bytes_ += line.size();
  queued_.push_back({std::move(line), descriptor.release()});
}

bool SessionChannel::Flush() {
  while (!queued_.empty()) {
    Outgoing& item = queued_.front();
    // After a partial send the write resumes at item.sent.
    iovec part{item.bytes.data() + item.sent, item.bytes.size() - item.sent};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (item.descriptor >= 0) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(header), &item.descriptor, sizeof(int));
    }
    const ssize_t put = sendmsg(socket_.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      break;
    }
    // Once any byte is accepted the descriptor has gone with it, so a later resend of the rest of
    // this line carries none.
    if (item.descriptor >= 0) {
      close(item.descriptor);  // the peer has its own now
      item.descriptor = -1;
    }
    item.sent += static_cast<std::size_t>(put);
    queued_bytes_ -= static_cast<std::size_t>(put);
    if (item.sent == item.bytes.size()) queued_.pop_front();
  }
  // Bytes that remain unsent beyond the limit end the connection even though no call failed.
  return queued_bytes_ <= kMaxSessionQueued;
}

}  // namespace framework
