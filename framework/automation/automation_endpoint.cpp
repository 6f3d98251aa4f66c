#include "framework/automation/automation_endpoint.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "framework/automation/automation_client.h"
#include "framework/automation/automation_commands.h"
#include "framework/core/accept_rest.h"

namespace framework {
namespace {

// How long a connected peer may take to send its request line.
constexpr int kRequestTimeoutSeconds = 5;
constexpr std::size_t kMaxRequestSize = 1 << 20;
// Requests served at once. A request may wait long (one that opens a modal message box returns when
// the box is answered, by another request); beyond this many, the next connection waits its turn.
constexpr std::size_t kMaxConcurrentRequests = 16;

bool PeerIsOwner(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == geteuid();
}

std::optional<std::string> ReadLine(int fd) {
  std::string line;
  char buffer[4096];
  while (line.size() < kMaxRequestSize) {
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(got));
    if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
  return std::nullopt;
}

void WriteAll(int fd, const std::string& text) {
  for (std::size_t sent = 0; sent < text.size();) {
    ssize_t put = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) return;
    sent += static_cast<std::size_t>(put);
  }
}

void Serve(int fd) {
  if (!PeerIsOwner(fd)) return;
  timeval timeout{kRequestTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  auto line = ReadLine(fd);
  if (!line) return;
  nlohmann::json request = nlohmann::json::parse(*line, nullptr, false);
  nlohmann::json reply = request.is_discarded()
                             ? nlohmann::json{{"ok", false}, {"status", "usage"}, {"error", "the request is not JSON"}}
                             : HandleAutomationRequest(request);
  WriteAll(fd, reply.dump() + "\n");
}

class Endpoint {
 public:
  static Endpoint& Instance() {
    static Endpoint* endpoint = new Endpoint;  // outlives static destruction; Stop runs at exit
    return *endpoint;
  }

  bool Start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return true;
    std::error_code error;
    std::filesystem::path directory = AutomationDirectory();
    std::filesystem::create_directories(directory, error);
    chmod(directory.c_str(), 0700);
    AutomationProcesses();  // removes the sockets that processes killed earlier left behind
    path_ = AutomationSocketPath(getpid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.native().size() >= sizeof address.sun_path) return false;
    path_.native().copy(address.sun_path, sizeof address.sun_path - 1);
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    unlink(path_.c_str());
    mode_t previous_mask = umask(0077);
    bool bound = listen_fd_ >= 0 && stop_fd_ >= 0 &&
                 bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    umask(previous_mask);
    if (!bound || listen(listen_fd_, 16) != 0) {
      CloseDescriptors();
      return false;
    }
    thread_ = std::thread([this] { Loop(); });
    if (!exit_hook_) {
      exit_hook_ = true;
      std::atexit([] { Instance().Stop(); });
    }
    return true;
  }

  // Stops accepting, wakes the requests still reading their line and waits for every request
  // being served (one waiting for a modal box returns when the box's thread ends at the latest).
  void Stop() {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(stop_fd_, &one, sizeof one);
    thread_.join();
    std::list<Request> requests;
    {
      std::lock_guard requests_lock(requests_mutex_);
      for (Request& request : requests_)
        if (!request.done) shutdown(request.fd, SHUT_RD);
      requests.swap(requests_);
    }
    for (Request& request : requests) request.thread.join();
    unlink(path_.c_str());
    CloseDescriptors();
  }

 private:
  // A connection served on a thread of its own, so that a request waiting on a modal loop does not
  // hold back the others.
  struct Request {
    int fd = -1;
    std::thread thread;
    bool done = false;
  };

  void Loop() {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      if (!WaitForRoom()) return;
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (AcceptMustRest(errno)) RestFromAccepting(stop_fd_);
        continue;
      }
      std::lock_guard lock(requests_mutex_);
      Request& request = requests_.emplace_back();
      request.fd = fd;
      try {
        request.thread = std::thread([this, &request] { Answer(request); });
      } catch (const std::system_error&) {
        // No thread to be had (the process is at its thread limit): this request goes unanswered.
        close(fd);
        requests_.pop_back();
      }
    }
  }

  void Answer(Request& request) {
    try {
      Serve(request.fd);
    } catch (const std::exception&) {
      // Out of memory while answering: this request gets no reply; the endpoint goes on.
    }
    std::lock_guard lock(requests_mutex_);
    close(request.fd);
    request.done = true;
    room_.notify_all();
  }

  // Joins the requests that are done; while kMaxConcurrentRequests are still being served, waits
  // for one to end. False when Stop asked meanwhile.
  bool WaitForRoom() {
    std::unique_lock lock(requests_mutex_);
    for (;;) {
      for (auto it = requests_.begin(); it != requests_.end();) {
        if (!it->done) {
          ++it;
          continue;
        }
        it->thread.join();  // done: its thread has nothing left but to return
        it = requests_.erase(it);
      }
      if (requests_.size() < kMaxConcurrentRequests) return true;
      room_.wait_for(lock, std::chrono::milliseconds(200));
      pollfd stop{stop_fd_, POLLIN, 0};
      if (poll(&stop, 1, 0) > 0) return false;
    }
  }

  void CloseDescriptors() {
    if (listen_fd_ >= 0) close(listen_fd_);
    if (stop_fd_ >= 0) close(stop_fd_);
    listen_fd_ = stop_fd_ = -1;
  }

  std::mutex mutex_;  // Start and Stop
  std::thread thread_;
  std::mutex requests_mutex_;
  std::condition_variable room_;
  std::list<Request> requests_;  // a list: each thread holds its own entry by reference
  std::filesystem::path path_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  bool exit_hook_ = false;
};

}  // namespace

bool UiAutomationRequested() {
  const char* value = std::getenv(kUiAutomationVariable);
  return value != nullptr && std::string_view(value) == "1";
}

bool StartAutomationEndpoint() { return UiAutomationRequested() && Endpoint::Instance().Start(); }

void StopAutomationEndpoint() { Endpoint::Instance().Stop(); }

}  // namespace framework
