// The window endpoint (cross-process sends) and the automation endpoint answer only peers running
// under the machine root owner's uid. The test opens the directory modes to everyone so that only
// the endpoints' own peer-credential check can turn a peer of another uid away; that peer is a
// child that drops to the uid of "nobody", so the test needs root.
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "framework/automation/automation_client.h"
#include "framework/automation/automation_endpoint.h"
#include "framework/core/remote_protocol.h"
#include "framework/core/window_directory.h"
#include "tests/framework/window_thread.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace framework;

constexpr UINT kPing = WM_APP + 7;
constexpr LRESULT kPong = 42;

// The peer's exit codes.
constexpr int kAnswered = 0;
constexpr int kTurnedAway = 1;   // the endpoint closed the connection without an answer
constexpr int kUnreachable = 2;  // connect failed: the file system kept the peer out
constexpr int kNoOtherUser = 3;
constexpr int kSilent = 4;       // neither an answer nor a close in time

bool BecomeNobody() {
  const passwd* nobody = getpwnam("nobody");
  return nobody != nullptr && setgroups(0, nullptr) == 0 && setgid(nobody->pw_gid) == 0 &&
         setuid(nobody->pw_uid) == 0 && geteuid() == nobody->pw_uid;
}

int Connect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Sends `request` and reads `answer_size` bytes back.
int Exchange(int fd, const std::string& request, std::size_t answer_size, std::string& answer) {
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return kTurnedAway;
  answer.resize(answer_size);
  for (std::size_t got = 0; got < answer_size;) {
    ssize_t n = recv(fd, answer.data() + got, answer_size - got, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kSilent;
    if (n <= 0) return kTurnedAway;
    got += static_cast<std::size_t>(n);
  }
  return kAnswered;
}

// args: "same" or "other" (run as nobody), "window" or "automation", the socket, the window handle.
static testing_support::ChildRegistration peer("peer", [](const std::vector<std::string>& args) {
  if (args.at(0) == "other" && !BecomeNobody()) return kNoOtherUser;
  int fd = Connect(args.at(2));
  if (fd < 0) return kUnreachable;
  timeval timeout{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer;
  int outcome = kTurnedAway;
  if (args.at(1) == "window") {
    RequestHeader header{};
    header.kind = RemoteRequestKind::kSend;
    header.message = kPing;
    header.hwnd = std::stoull(args.at(3));
    outcome = Exchange(fd, std::string(reinterpret_cast<const char*>(&header), sizeof header), sizeof(RemoteReply),
                       answer);
    if (outcome == kAnswered && reinterpret_cast<const RemoteReply*>(answer.data())->result != kPong)
      outcome = kTurnedAway;
  } else {
    // One byte of the reply line is enough to know the endpoint answered.
    outcome = Exchange(fd, "{\"command\": \"tray\"}\n", 1, answer);
  }
  close(fd);
  return outcome;
});

// Lets every user reach `socket`: the socket itself and the directories from it up to `root`.
void OpenToEveryone(const fs::path& socket, const fs::path& root) {
  ASSERT_EQ(chmod(socket.c_str(), 0666), 0) << socket;
  for (fs::path directory = socket.parent_path();; directory = directory.parent_path()) {
    ASSERT_EQ(chmod(directory.c_str(), 0711), 0) << directory;
    if (directory == root) break;
    ASSERT_NE(directory, directory.parent_path()) << socket << " is not under " << root;
  }
}

class PeerCredentialsTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer under another uid (nobody)";
    setenv(kUiAutomationVariable, "1", 1);
  }
  void TearDown() override {
    StopAutomationEndpoint();
    unsetenv(kUiAutomationVariable);
  }
};

TEST_F(PeerCredentialsTest, EndpointsTurnAwayAPeerOfAnotherUid) {
  std::atomic<int> pings{0};
  framework_testing::WindowThread target(
      [&](const MSG& m) -> std::optional<LRESULT> {
        if (m.message != kPing) return std::nullopt;
        ++pings;
        return kPong;
      },
      "Guarded");
  ASSERT_TRUE(StartAutomationEndpoint());
  const fs::path window_socket = WindowDirectory().SocketPath(getpid());
  const fs::path automation_socket = AutomationSocketPath(getpid());
  ASSERT_NO_FATAL_FAILURE(OpenToEveryone(window_socket, root()));
  ASSERT_NO_FATAL_FAILURE(OpenToEveryone(automation_socket, root()));

  const struct {
    const char* uid;
    const char* endpoint;
    const fs::path& socket;
    int outcome;
    int pings_after;
  } cases[] = {
      {"same", "window", window_socket, kAnswered, 1},
      {"other", "window", window_socket, kTurnedAway, 1},
      {"same", "automation", automation_socket, kAnswered, 1},
      {"other", "automation", automation_socket, kTurnedAway, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uid) + " uid, " + c.endpoint + " endpoint");
    auto child = testing_support::SpawnChild("peer", {c.uid, c.endpoint, c.socket.string(),
                                                      std::to_string(target.hwnd())});
    EXPECT_EQ(child.Wait(), c.outcome);
    EXPECT_EQ(pings.load(), c.pings_after);
  }
}

}  // namespace
