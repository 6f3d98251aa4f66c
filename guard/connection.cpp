#include "guard/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace guard {
namespace {

// Client bytes held while what they start is judged: more than the longest request start waited
// for, so that one too long is refused rather than left waiting.
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kMaxPending = web::kMaxHead + kReadChunk;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

void NoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Closes with a reset: the peer learns that the connection failed, not that it ended.
void ResetAndClose(platform::UniqueFd& fd) {
  if (fd.get() < 0) return;
  const linger now{1, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
  fd.reset();
}

}  // namespace

Connection::Connection(std::uint64_t id, platform::UniqueFd client, uid_t user, Address destination, int epoll_fd,
                       Questions& questions)
    : id_(id),
      client_(std::move(client)),
      user_(user),
      destination_(destination),
      epoll_fd_(epoll_fd),
      questions_(questions),
      reader_({destination.HostText(), destination.port()}) {
  NoDelay(client_.get());
}

void Connection::Start() {
  if (destination_.family() == AF_INET) {
    asked_ = Asked::kConnection;
    questions_.Ask({id_, user_, destination_, {}});
  } else {
    Connect();
  }
  Pump();
}

void Connection::Connect() {
  server_.reset(socket(destination_.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (server_.get() < 0) return Fail();
  NoDelay(server_.get());
  if (connect(server_.get(), destination_.get(), destination_.length) == 0)
    server_state_ = ServerState::kConnected;
  else if (errno == EINPROGRESS)
    server_state_ = ServerState::kConnecting;
  else
    Fail();
}

void Connection::OnEvent(Side side, std::uint32_t events) {
  if (finished_) return;
  if (side == kServer && server_state_ == ServerState::kConnecting && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(server_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return Fail();
    server_state_ = ServerState::kConnected;
  }
  Pump();
}

void Connection::OnAnswer(Verdict verdict) {
  if (finished_) return;
  const Asked asked = std::exchange(asked_, Asked::kNothing);
  if (asked == Asked::kConnection) {
    // Blocked: as the layer refuses the connect. Otherwise the connection opens, as the layer's
    // does, also with no control program: its request then gets the "not running" answer.
    if (verdict == Verdict::kBlock) return Fail();
    Connect();
  } else if (asked == Asked::kRequest) {
    if (verdict == Verdict::kPass)
      LetThrough(judged_end_);
    else
      Stop(verdict == Verdict::kBlock ? web::BlockReason::kBlocked : web::BlockReason::kNotRunning, judged_web_);
  }
  Pump();
}

void Connection::Pump() {
  bool progress = true;
  while (progress && !finished_) progress = PumpUp() | PumpDown() | PumpAnswer();
  if (finished_) return;
  if (client_write_shut_ && (stopped_ ? client_ended_ : server_write_shut_)) return Finish();
  UpdateInterest();
}

bool Connection::PumpUp() {
  bool progress = false;
  if (server_state_ == ServerState::kConnected) {
    if (up_.held() > 0) {
      const long moved = up_.Drain(server_.get());
      if (moved < 0 && !WouldBlock()) return Fail(), true;
      progress |= moved > 0;
    }
    if (up_.held() == 0 && !outgoing_.empty()) {
      const ssize_t sent = send(server_.get(), outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL);
      if (sent < 0 && !WouldBlock()) return Fail(), true;
      if (sent > 0) {
        outgoing_.erase(0, static_cast<std::size_t>(sent));
        progress = true;
      }
    }
  }
  if (stopped_) {
    progress |= Discard();
  } else {
    if (outgoing_.empty() && asked_ == Asked::kNothing && server_state_ != ServerState::kNone) progress |= Advance();
    if (finished_) return true;
    if (!client_ended_ && Splicing()) {
      if (outgoing_.empty() && server_state_ == ServerState::kConnected && up_.room() > 0) {
        const long moved = up_.Fill(client_.get(), reader_.PassAhead());
        if (moved < 0 && !WouldBlock()) return Fail(), true;
        if (moved == 0) client_ended_ = true;
        if (moved > 0) {
          reader_.Pass(static_cast<std::uint64_t>(moved));
          pending_start_ += static_cast<std::uint64_t>(moved);
          forwarded_any_ = true;
        }
        progress |= moved >= 0;
      }
    } else if (!client_ended_ && pending_.size() < kMaxPending) {
      char chunk[kReadChunk];
      const ssize_t got = recv(client_.get(), chunk, std::min(sizeof chunk, kMaxPending - pending_.size()), 0);
      if (got < 0 && !WouldBlock()) return Fail(), true;
      if (got == 0) client_ended_ = true;
      if (got > 0) {
        pending_.append(chunk, static_cast<std::size_t>(got));
        waiting_for_more_ = false;
      }
      progress |= got >= 0;
    }
  }
  // The client's writing has ended (or what it sends is no longer let through): once everything
  // that was let through has gone, the server's writing ends too. An unfinished request start
  // never goes.
  const bool nothing_more = stopped_ || (client_ended_ && asked_ == Asked::kNothing &&
                                         (pending_.empty() || waiting_for_more_));
  if (nothing_more && server_state_ == ServerState::kConnected && !server_write_shut_ && outgoing_.empty() &&
      up_.held() == 0) {
    shutdown(server_.get(), SHUT_WR);
    server_write_shut_ = true;
    progress = true;
  }
  return progress;
}

// Reads on in what the client sent and lets through what needs no question; stops at a question.
bool Connection::Advance() {
  for (bool progress = false;;) {
    const std::size_t read = static_cast<std::size_t>(reader_.position() - pending_start_);
    const std::string_view unread = std::string_view(pending_).substr(read);
    if (unread.empty()) {
      waiting_for_more_ = !pending_.empty();
      return progress;
    }
    if (const std::uint64_t ahead = reader_.PassAhead(); ahead > 0) {
      reader_.Pass(std::min<std::uint64_t>(ahead, unread.size()));
      LetThrough(reader_.position());
      progress = true;
      continue;
    }
    web::RequestReader::Step step = reader_.Next(unread);
    switch (step.kind) {
      case web::RequestReader::Step::Kind::kPass:
        LetThrough(reader_.position());
        progress = true;
        break;
      case web::RequestReader::Step::Kind::kHold:
        LetThrough(step.unit_start);
        progress = true;
        break;
      case web::RequestReader::Step::Kind::kAsk:
        LetThrough(step.unit_start);
        asked_ = Asked::kRequest;
        judged_end_ = reader_.position();
        judged_web_ = step.question->subject == web::Question::Subject::kWebRequest;
        questions_.Ask({id_, user_, std::nullopt, std::move(step.question->text)});
        return true;
      case web::RequestReader::Step::Kind::kRefuse:
        // Stopped as a blocked request is: what goes before it still goes.
        LetThrough(step.unit_start);
        Stop(web::BlockReason::kBlocked, step.http);
        return true;
    }
  }
}

// Lets the client's bytes up to stream offset `up_to` go to the server.
void Connection::LetThrough(std::uint64_t up_to) {
  const std::size_t length = static_cast<std::size_t>(up_to - pending_start_);
  if (length == 0) return;
  outgoing_.append(pending_, 0, length);
  pending_.erase(0, length);
  pending_start_ = up_to;
  forwarded_any_ = true;
}

bool Connection::PumpDown() {
  if (server_state_ != ServerState::kConnected) return false;
  bool progress = false;
  if (!server_ended_ && down_.room() > 0) {
    const long moved = down_.Fill(server_.get(), kNoLimit);
    if (moved < 0 && !WouldBlock()) return Fail(), true;
    if (moved == 0) server_ended_ = true;
    progress |= moved >= 0;
  }
  if (down_.held() > 0) {
    const long moved = down_.Drain(client_.get());
    if (moved < 0 && !WouldBlock()) return Fail(), true;
    progress |= moved > 0;
  }
  if (server_ended_ && down_.held() == 0 && !client_write_shut_ && !answering_) {
    if (answer_after_server_) {
      StartAnswer(*answer_after_server_);
    } else {
      shutdown(client_.get(), SHUT_WR);
      client_write_shut_ = true;
    }
    progress = true;
  }
  return progress;
}

bool Connection::PumpAnswer() {
  if (!answering_) return false;
  const ssize_t sent = send(client_.get(), answer_.data(), answer_.size(), MSG_NOSIGNAL);
  if (sent < 0 && !WouldBlock()) return Fail(), true;
  if (sent <= 0) return false;
  answer_.erase(0, static_cast<std::size_t>(sent));
  if (answer_.empty()) {
    answering_ = false;
    shutdown(client_.get(), SHUT_WR);
    client_write_shut_ = true;
  }
  return true;
}

// After a stop the client's further bytes are read and dropped, so that closing the socket
// does not reset it before the client has read its answer.
bool Connection::Discard() {
  if (client_ended_) return false;
  char chunk[kReadChunk];
  const ssize_t got = recv(client_.get(), chunk, sizeof chunk, 0);
  if (got < 0 && !WouldBlock()) return Fail(), true;
  if (got == 0) client_ended_ = true;
  return got >= 0;
}

void Connection::Stop(web::BlockReason reason, bool page) {
  if (!page) return Fail();
  stopped_ = true;
  pending_.clear();
  if (forwarded_any_) {
    // The server finishes answering the requests that went before; the answer follows theirs.
    answer_after_server_ = reason;
    return;
  }
  server_.reset();
  server_state_ = ServerState::kClosed;
  StartAnswer(reason);
}

void Connection::StartAnswer(web::BlockReason reason) {
  answer_ = web::BlockAnswer(reason);
  answering_ = true;
}

void Connection::Fail() {
  ResetAndClose(client_);
  ResetAndClose(server_);
  finished_ = true;
}

void Connection::Finish() {
  client_.reset();
  server_.reset();
  finished_ = true;
}

void Connection::UpdateInterest() {
  std::uint32_t client = 0;
  if (!client_ended_) {
    const bool reading = stopped_ ? true
                         : Splicing() ? outgoing_.empty() && server_state_ == ServerState::kConnected && up_.room() > 0
                                      : pending_.size() < kMaxPending;
    if (reading) client |= EPOLLIN;
  }
  if (down_.held() > 0 || answering_) client |= EPOLLOUT;
  Watch(client_.get(), kClient, client, client_events_);

  if (server_.get() < 0) return;
  std::uint32_t server = 0;
  if (server_state_ == ServerState::kConnecting) server |= EPOLLOUT;
  if (server_state_ == ServerState::kConnected) {
    if (!server_ended_ && down_.room() > 0) server |= EPOLLIN;
    if (up_.held() > 0 || !outgoing_.empty()) server |= EPOLLOUT;
  }
  Watch(server_.get(), kServer, server, server_events_);
}

// Level-triggered; a socket nothing is wanted of is out of the set, so that a hang-up reported
// while the connection waits for something else does not wake the loop again and again.
void Connection::Watch(int fd, Side side, std::uint32_t wanted, std::uint32_t& current) {
  if (wanted == current) return;
  epoll_event event{};
  event.events = wanted;
  event.data.u64 = Tag(id_, side);
  const int operation = current == 0 ? EPOLL_CTL_ADD : wanted == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
  if (epoll_ctl(epoll_fd_, operation, fd, &event) == 0) current = wanted;
}

}  // namespace guard
