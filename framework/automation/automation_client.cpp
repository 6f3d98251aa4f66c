/*
 * Finds the processes that serve an automation socket in the run directory and talks to one of
 * them with newline-terminated JSON. AutomationProcesses lists the "<pid>.sock" files, probes each
 * with a connect, keeps the pids that accept and deletes the files that refuse.
 * SendAutomationRequest connects to one pid's socket, writes the request as one line, reads until
 * the first newline or the deadline, and parses that line. Both go through Connect, which
 * separates a refusal from other failures.
 */
#include "framework/automation/automation_client.h"

#include <algorithm>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/machine_root.h"
#include "platform/unique_fd.h"

namespace framework {
namespace {

using Socket = platform::UniqueFd;

// A refusal is kept apart from other failures because only a refusal lets AutomationProcesses
// delete the socket file; any other error leaves the file in place.
enum class ConnectResult { kConnected, kRefused, kFailed };

ConnectResult Connect(const Socket& socket_fd, const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path or longer is rejected, because the copy below must leave room for
  // the terminating zero that the zeroed address supplies. A socket that failed to open (negative
  // descriptor) is also a failure.
  if (socket_fd.get() < 0 || path.native().size() >= sizeof address.sun_path) return ConnectResult::kFailed;
  path.native().copy(address.sun_path, sizeof address.sun_path - 1);
  if (connect(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return ConnectResult::kConnected;
  return errno == ECONNREFUSED ? ConnectResult::kRefused : ConnectResult::kFailed;
}

}  // namespace

std::filesystem::path AutomationDirectory() { return platform::RunDirectory() / "automation"; }

std::filesystem::path AutomationSocketPath(pid_t pid) {
  return AutomationDirectory() / (std::to_string(pid) + ".sock");
}

std::vector<pid_t> AutomationProcesses() {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(AutomationDirectory(), error)) {
    const auto& path = entry.path();
    if (path.extension() != ".sock") continue;
    // atoi gives 0 for a stem that is not a number, e.g. "abc.sock", so the check below skips such
    // files; "123.sock" gives pid 123.
    pid_t pid = static_cast<pid_t>(std::atoi(path.stem().c_str()));
    if (pid <= 0) continue;
    Socket probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    switch (Connect(probe, path)) {
      case ConnectResult::kConnected:
        pids.push_back(pid);
        break;
      case ConnectResult::kRefused:
        std::filesystem::remove(path, error);  // nobody listens: its process has ended
        break;
      case ConnectResult::kFailed:
        break;
    }
  }
  // Directory order is unspecified, so the pids are sorted to give the ascending list the header
  // promises.
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::optional<nlohmann::json> SendAutomationRequest(pid_t pid, const nlohmann::json& request,
                                                    std::chrono::milliseconds timeout) {
  Socket connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (Connect(connection, AutomationSocketPath(pid)) != ConnectResult::kConnected) return std::nullopt;
  std::string text = request.dump() + "\n";
  // send may write only part of the text, so the loop continues from where it stopped.
  // MSG_NOSIGNAL makes a closed peer an error return here instead of a SIGPIPE.
  for (std::size_t sent = 0; sent < text.size();) {
    ssize_t put = send(connection.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) return std::nullopt;
    sent += static_cast<std::size_t>(put);
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string reply;
  char buffer[4096];
  // The deadline covers the whole reply: each poll waits only for the time left. With a 30000 ms
  // timeout and 12000 ms already spent, the next poll waits 18000 ms.
  while (reply.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{connection.get(), POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    ssize_t got = recv(connection.get(), buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  // Only the first line counts; bytes after the newline are dropped. With exceptions off, bad JSON
  // gives a discarded value instead of throwing.
  auto parsed = nlohmann::json::parse(reply.substr(0, reply.find('\n')), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace framework
