// SendMessage round trips beside the raw Unix-socket round trip between two processes, measured in
// the same run: compare the ratios.
//
// The cross-process cases need a window in another process: the benchmark re-runs itself with
// --owner TITLE to serve one (a fresh process image, so nothing of the framework is inherited).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "framework/core/find_window.h"
#include "framework/core/message_loop.h"
#include "framework/core/send_message.h"
#include "framework/core/window.h"

// Passed to posix_spawn so that the owner process inherits QUORIN7_MACHINE as Owner sets it.
extern char** environ;

namespace {

using namespace framework;

// The server answers this message with wParam + lParam, so the checks' 1234 and 7 expect 1241.
constexpr UINT kQuery = 0x8011;
// Payload size of the copy-data case; the raw socket frame adds 48 bytes to it.
constexpr std::size_t kRequestSize = 300;
constexpr const char* kOwnerTitle = "BenchStateServer";

// Answers kQuery with wParam + lParam and WM_COPYDATA with the payload size.
class ServerWindow : public Window {
 public:
  ~ServerWindow() override { DestroyWindow(); }

 protected:
  bool OnWndMsg(const MSG& m, LRESULT& result) override {
    if (m.message == kQuery) {
      result = static_cast<LRESULT>(m.wParam) + m.lParam;
      return true;
    }
    if (m.message == WM_COPYDATA) {
      // The answer is the payload size, so a 300-byte request answers 300, which
      // BM_CrossProcessSendCopyData compares with kRequestSize.
      result = reinterpret_cast<const COPYDATASTRUCT*>(m.lParam)->cbData;
      return true;
    }
    // Posting quit once the window is destroyed lets RunMessageLoop return, which ends the owner
    // process's loop or the owner thread in BM_CrossThreadSend. Returning false leaves every other
    // message to the base class.
    if (m.message == WM_DESTROY) PostQuitMessage(0);
    return false;
  }
};

// Runs in the spawned process: it serves the window until its loop ends, or exits with 1 when the
// window cannot be created.
int RunOwner(const std::string& title) {
  ServerWindow window;
  if (!window.Create(title)) return 1;
  return RunMessageLoop();
}

// The other process of the cross-process cases, started once.
struct Owner {
  // Sets the private root before spawning, so that both processes look for windows under the same
  // machine root. It then polls FindWindow every 5 ms until the owner's window appears.
  Owner() {
    char root_pattern[] = "/tmp/q7-bench-XXXXXX";
    root = mkdtemp(root_pattern);
    setenv("QUORIN7_MACHINE", root.c_str(), 1);
    // Re-runs the same executable, which main turns into an owner because of "--owner".
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::vector<std::string> args{self, "--owner", kOwnerTitle};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ);
    while ((hwnd = FindWindow(kOwnerTitle)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // SIGKILL ends the owner without its cooperation, and waitpid reaps it before its root is
  // removed.
  ~Owner() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(root);
  }
  std::string root;
  pid_t pid = -1;
  HWND hwnd = 0;
};

// A function-local static: the owner starts at the first cross-process benchmark, outside its
// timed loop, and is killed at process exit.
Owner& TheOwner() {
  static Owner owner;
  return owner;
}

void BM_RawSocketRoundTrip(benchmark::State& state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  // With kRequestSize = 300, a frame is 348 bytes.
  std::size_t frame = kRequestSize + 48;
  pid_t child = fork();
  // The child reads until a whole frame has arrived, because a stream socket may split it, then
  // replies with 8 bytes. It exits on EOF or on an error.
  if (child == 0) {
    close(fds[0]);
    std::vector<char> buffer(frame);
    for (;;) {
      std::size_t got = 0;
      while (got < frame) {
        ssize_t n = read(fds[1], buffer.data() + got, frame - got);
        if (n <= 0) _exit(0);
        got += static_cast<std::size_t>(n);
      }
      std::int64_t reply = 1;
      if (write(fds[1], &reply, sizeof reply) != sizeof reply) _exit(0);
    }
  }
  close(fds[1]);
  std::vector<char> request(frame, 'x');
  for (auto _ : state) {
    if (write(fds[0], request.data(), frame) != static_cast<ssize_t>(frame)) state.SkipWithError("write");
    std::int64_t reply = 0;
    if (read(fds[0], &reply, sizeof reply) != sizeof reply) state.SkipWithError("read");
    benchmark::DoNotOptimize(reply);
  }
  // Closing the parent's end makes the child's read return 0, so the child calls _exit and waitpid
  // returns.
  close(fds[0]);
  waitpid(child, nullptr, 0);
}

void BM_CrossProcessSendCopyData(benchmark::State& state) {
  HWND hwnd = TheOwner().hwnd;
  std::string request(kRequestSize, 'r');
  // dwData 7 and cbData 300, pointing at the request's bytes.
  COPYDATASTRUCT data{7, static_cast<DWORD>(request.size()), request.data()};
  for (auto _ : state) {
    if (SendMessage(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)) != kRequestSize)
      state.SkipWithError("wrong answer");
  }
}

void BM_CrossProcessSendPlain(benchmark::State& state) {
  HWND hwnd = TheOwner().hwnd;
  for (auto _ : state) {
    if (SendMessage(hwnd, kQuery, 1234, 7) != 1241) state.SkipWithError("wrong answer");
  }
}

// The window is created on its own thread, and the promise hands its handle back, so every
// SendMessage below crosses threads.
void BM_CrossThreadSend(benchmark::State& state) {
  std::promise<HWND> created;
  std::thread owner([&] {
    ServerWindow window;
    window.Create("");
    created.set_value(window.hwnd());
    RunMessageLoop();
  });
  HWND hwnd = created.get_future().get();
  for (auto _ : state) {
    if (SendMessage(hwnd, kQuery, 1234, 7) != 1241) state.SkipWithError("wrong answer");
  }
  PostMessage(hwnd, WM_CLOSE);
  owner.join();
}

// The window belongs to the benchmark's own thread, so this measures SendMessage without any
// thread or process hop.
void BM_SameThreadSend(benchmark::State& state) {
  ServerWindow window;
  window.Create("");
  for (auto _ : state) benchmark::DoNotOptimize(SendMessage(window.hwnd(), kQuery, 1234, 7));
}

BENCHMARK(BM_RawSocketRoundTrip);
BENCHMARK(BM_CrossProcessSendCopyData);
BENCHMARK(BM_CrossProcessSendPlain);
BENCHMARK(BM_CrossThreadSend);
BENCHMARK(BM_SameThreadSend);

}  // namespace

int main(int argc, char** argv) {
  // Only exactly "--owner TITLE" becomes an owner, and it does so before the benchmark library
  // sees the arguments.
  if (argc == 3 && std::strcmp(argv[1], "--owner") == 0) return RunOwner(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
