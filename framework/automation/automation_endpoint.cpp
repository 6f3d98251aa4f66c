#include "framework/automation/automation_endpoint.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "framework/automation/automation_client.h"
#include "framework/automation/automation_commands.h"

namespace framework {
namespace {

// How long a connected peer may take to send its request line.
constexpr int kRequestTimeoutSeconds = 5;
constexpr std::size_t kMaxRequestSize = 1 << 20;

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

  void Stop() {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(stop_fd_, &one, sizeof one);
    thread_.join();
    unlink(path_.c_str());
    CloseDescriptors();
  }

 private:
  void Loop() {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      try {
        Serve(fd);
      } catch (const std::exception&) {
        // Out of memory while answering: this request gets no reply; the endpoint goes on.
      }
      close(fd);
    }
  }

  void CloseDescriptors() {
    if (listen_fd_ >= 0) close(listen_fd_);
    if (stop_fd_ >= 0) close(stop_fd_);
    listen_fd_ = stop_fd_ = -1;
  }

  std::mutex mutex_;
  std::thread thread_;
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
