/*
 * Runs the guard's single epoll loop: it accepts redirected connections on each listener, passes
 * socket events and verdicts to the owning Connection, and frees each connection once it reports
 * finished. The tag stored with each descriptor tells the stop descriptor, the answers eventfd,
 * each listener (kListener0 plus its index) and each connection side (Connection::Tag) apart. When
 * accepting has to rest, every listener leaves the set and is added back once kAcceptRest has
 * passed; meanwhile that deadline bounds epoll_wait's timeout.
 */
#include "guard/guard_loop.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "framework/core/accept_rest.h"

namespace guard {
namespace {

constexpr int kEventsAtOnce = 256;

// A zero linger makes close reset the connection instead of ending it in order.
void Reset(int fd) {
  const linger now{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close(fd);
}

}  // namespace

GuardLoop::GuardLoop(std::vector<platform::UniqueFd> listeners, Questions& questions, Identify identify, int stop_fd)
    : listeners_(std::move(listeners)),
      questions_(questions),
      identify_(std::move(identify)),
      epoll_(epoll_create1(EPOLL_CLOEXEC)) {
  auto watch = [this](int fd, std::uint64_t tag) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event);
  };
  watch(stop_fd, kStop);
  watch(questions_.ready_fd(), kAnswers);
  // Listener i gets tag kListener0 + i, which Dispatch turns back into the index.
  for (std::size_t i = 0; i < listeners_.size(); ++i) watch(listeners_[i].get(), kListener0 + i);
}

bool GuardLoop::Run() {
  if (epoll_.get() < 0) return false;
  epoll_event events[kEventsAtOnce];
  while (!stopping_) {
    // No rest pending: wait without limit. Otherwise wait until the rest ends, rounded up so the
    // loop does not wake just short of it (12.3 ms left waits 13), and never below zero.
    int timeout = -1;
    if (accept_again_at_) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*accept_again_at_ - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, wait.count()));
    }
    const int count = epoll_wait(epoll_.get(), events, kEventsAtOnce, timeout);
    if (count < 0 && errno != EINTR) {
      std::cerr << "quorin7-guard: epoll_wait: " << std::strerror(errno) << std::endl;
      return false;
    }
    // A stop seen partway through a batch leaves the batch's remaining events undispatched.
    for (int i = 0; i < count && !stopping_; ++i) Dispatch(events[i].data.u64, events[i].events);
    if (accept_again_at_ && std::chrono::steady_clock::now() >= *accept_again_at_) {
      accept_again_at_.reset();
      for (std::size_t i = 0; i < listeners_.size(); ++i) WatchListener(i, true);
    }
  }
  return true;
}

void GuardLoop::Dispatch(std::uint64_t tag, std::uint32_t events) {
  if (tag == kStop) {
    stopping_ = true;
  } else if (tag == kAnswers) {
    Answers();
  } else if (tag < kFirstConnection) {
    Accept(static_cast<std::size_t>(tag - kListener0));
  } else {
    // An event for a connection already freed, for example by an earlier event in the same batch,
    // is dropped.
    const std::uint64_t id = Connection::IdOf(tag);
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    it->second->OnEvent(Connection::SideOf(tag), events);
    ForgetIfFinished(id);
  }
}

void GuardLoop::Accept(std::size_t listener) {
  for (;;) {
    // Accepts until accept4 fails. A failure that AcceptMustRest names takes every listener out of
    // the set until the rest is over; any other failure just ends this round.
    const int fd = accept4(listeners_[listener].get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (framework::AcceptMustRest(errno)) {
        for (std::size_t i = 0; i < listeners_.size(); ++i) WatchListener(i, false);
        accept_again_at_ = std::chrono::steady_clock::now() + framework::kAcceptRest;
      }
      return;
    }
    const std::optional<Redirected> redirected = identify_(fd);
    // A connection whose destination or owner cannot be told is reset, and accepting goes on.
    if (!redirected) {
      Reset(fd);
      continue;
    }
    const std::uint64_t id = next_id_++;
    auto connection = std::make_unique<Connection>(id, platform::UniqueFd(fd), redirected->user,
                                                   redirected->destination, epoll_.get(), questions_);
    // The reference is taken before the pointer moves into the map. Start may already finish the
    // connection, so it is checked at once.
    Connection& started = *connection;
    connections_.emplace(id, std::move(connection));
    started.Start();
    ForgetIfFinished(id);
  }
}

void GuardLoop::Answers() {
  for (const Answer& answer : questions_.TakeAnswers()) {
    const auto it = connections_.find(answer.connection);
    if (it == connections_.end()) continue;  // ended meanwhile
    it->second->OnAnswer(answer.verdict);
    ForgetIfFinished(answer.connection);
  }
}

void GuardLoop::WatchListener(std::size_t listener, bool watch) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kListener0 + listener;
  epoll_ctl(epoll_.get(), watch ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listeners_[listener].get(), &event);
}

void GuardLoop::ForgetIfFinished(std::uint64_t id) {
  const auto it = connections_.find(id);
  // Erasing destroys the Connection, which closes its sockets.
  if (it != connections_.end() && it->second->finished()) connections_.erase(it);
}

}  // namespace guard
