/*
 * Starts real child processes for tests and owns their process ids. Named entry points go into a
 * registry; SpawnChild re-executes this binary with a flag naming one, and RunChildIfRequested,
 * called from the test main, dispatches to that entry instead of running the tests. Child reaps
 * its process, or kills and reaps it when it is dropped. SpawnProgram starts a program from
 * build/bin, and RunProgram runs one to completion through pipes, feeding stdin and collecting
 * stdout and stderr together.
 */
#include "tests/support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testing_support {
namespace {

// Prefix of argv[1] that selects an entry point: "--q7-child=holder" runs the entry registered as
// "holder".
constexpr const char* kChildFlag = "--q7-child=";

// A function-local static, so registrations made by static initialisers in any translation unit
// find the map already constructed, whatever the initialisation order.
std::map<std::string, ChildEntry>& Registry() {
  static std::map<std::string, ChildEntry> entries;
  return entries;
}

// readlink does not add a terminating NUL, so the string is built from the returned length.
std::string SelfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw std::runtime_error("cannot read /proc/self/exe");
  return std::string(buf, static_cast<size_t>(n));
}

// The char* array points into argv_text, which must outlive the call, and ends with the null
// pointer that posix_spawn requires. posix_spawn returns its error number instead of setting
// errno, hence strerror(rc).
pid_t Spawn(const std::string& path, const std::vector<std::string>& argv_text,
            posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (const auto& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), actions, nullptr, argv.data(), environ);
  if (rc != 0) throw std::runtime_error("posix_spawn " + path + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

// A later registration under the same name replaces the earlier one.
ChildRegistration::ChildRegistration(const std::string& name, ChildEntry entry) {
  Registry()[name] = std::move(entry);
}

// The process this object held is killed before the other one is taken over. The source is set to
// -1 so that its destructor does nothing.
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) Kill();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0) Kill();
}

// Only for SIGKILL does the call wait and reap, which leaves no zombie and clears pid_. For other
// signals pid_ stays set, so Wait can collect the exit.
void Child::Kill(int signal_number) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal_number);
  if (signal_number == SIGKILL) {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

// Polls waitpid with WNOHANG every 2 ms; a result of 0 means the child is still running and EINTR
// is retried. A child ended by SIGTERM (15) yields 128 + 15 = 143. pid_ is cleared once the child
// is reaped, so a second Wait returns nullopt.
std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return std::nullopt;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The argv is this binary's path, then the selector flag, then args, so the entry receives only
// args.
Child SpawnChild(const std::string& name, const std::vector<std::string>& args) {
  std::string self = SelfPath();
  std::vector<std::string> argv{self, kChildFlag + name};
  argv.insert(argv.end(), args.begin(), args.end());
  return Child(Spawn(self, argv, nullptr));
}

// A name containing '/' is taken as a path as it stands; "ip" becomes Q7_BIN_DIR + "/ip".
std::string BinPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return std::string(Q7_BIN_DIR) + "/" + name;
}

Child SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& output_file) {
  std::string path = BinPath(program);
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  if (output_file.empty()) return Child(Spawn(path, argv, nullptr));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opens the file on fd 1 first and then duplicates fd 1 onto fd 2, so stdout and stderr land in
  // the same truncated file. The actions run in the order they were added.
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  Child child(Spawn(path, argv, &actions));
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& stdin_text) {
  int out[2], in[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 actions below give the child
  // its 0, 1 and 2 without that flag.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::string path = BinPath(program);
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = Spawn(path, argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends; otherwise read would never see end-of-file, because the
  // parent would still hold a write end of the output pipe.
  close(in[0]);
  close(out[1]);
  // The writer runs on its own thread so that a child which prints a lot before reading its input
  // cannot deadlock against a parent blocked in write.
  std::thread writer([fd = in[1], stdin_text] {
    size_t done = 0;
    while (done < stdin_text.size()) {
      ssize_t n = write(fd, stdin_text.data() + done, stdin_text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  RunResult result;
  char buf[4096];
  for (;;) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  writer.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // Uses the same 128 + signal encoding as Child::Wait.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The condition is checked before any sleep, so one that already holds returns at once.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Returns nullopt for an ordinary test run, 100 when the name has no registered entry, and
// otherwise the entry's result for the arguments after the flag.
std::optional<int> RunChildIfRequested(int argc, char** argv) {
  if (argc < 2 || std::strncmp(argv[1], kChildFlag, std::strlen(kChildFlag)) != 0) return std::nullopt;
  std::string name = argv[1] + std::strlen(kChildFlag);
  auto it = Registry().find(name);
  if (it == Registry().end()) return 100;
  return it->second(std::vector<std::string>(argv + 2, argv + argc));
}

}  // namespace testing_support
