/*
 * Starts URLs, documents and programs for the user without a shell. ShellOpen and ShellRun check
 * their target, let a registered forwarder take the request first, and otherwise build an argument
 * vector for Launch: the opener's words plus the target, or the program plus SplitCommandLine's
 * words. Launch spawns it with posix_spawnp under SpawnAttributes, which clear the signal mask,
 * reset SIGPIPE to default and close descriptors from 3 up. It passes the environment minus the
 * names SetEnvironmentForThisProgram recorded, and reaps the child on a detached thread. The
 * forwarder and the withheld-name set are process-wide, each behind its own mutex.
 */
#include "platform/shell_open.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace platform {
namespace {

// Owns the spawn attributes and file actions for one posix_spawnp call and destroys both with it.
// Copying is deleted because two copies would destroy the same objects twice.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    // An empty mask with POSIX_SPAWN_SETSIGMASK means the child inherits none of the signals the
    // calling thread blocks.
    posix_spawnattr_setsigmask(&attr_, &none);
    // A program that ignores SIGPIPE must not hand that on to the browser.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_init(&actions_);
    // Sockets and files of this process (window endpoints, databases) stay out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

std::mutex forwarder_mutex;
ShellForwarder& Forwarder() {
  // Created on first use; every read and write of it goes through forwarder_mutex.
  static ShellForwarder forwarder;
  return forwarder;
}

// The forwarder's answer, when there is one.
std::optional<std::error_code> Forwarded(ShellVerb verb, const std::string& target, std::string_view parameters) {
  // Copied under the lock and called outside it, so a slow forwarder does not block
  // ForwardShellRequests or other callers. A replacement made during the call does not destroy the
  // one running.
  ShellForwarder forwarder;
  {
    std::lock_guard lock(forwarder_mutex);
    forwarder = Forwarder();
  }
  if (!forwarder) return std::nullopt;
  return forwarder(verb, target, parameters);
}

std::mutex withheld_mutex;
std::set<std::string>& Withheld() {
  static std::set<std::string> names;
  return names;
}

// This process's environment without the variables set for it alone.
std::vector<char*> EnvironmentToPassOn() {
  std::lock_guard lock(withheld_mutex);
  std::vector<char*> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    if (!Withheld().contains(std::string(text.substr(0, text.find('='))))) env.push_back(*entry);
  }
  // posix_spawnp needs a null-terminated array.
  env.push_back(nullptr);
  return env;
}

// Starts argv[0] (searched in PATH when it has no "/") and reaps it on a detached thread, so the
// caller neither waits nor leaves a zombie behind.
std::error_code Launch(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return std::make_error_code(std::errc::invalid_argument);
  std::vector<char*> argv;
  // posix_spawnp takes char* const[]; the strings stay owned by args, which outlives the call.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  SpawnAttributes spawn;
  pid_t pid = -1;
  std::vector<char*> env = EnvironmentToPassOn();
  int rc = posix_spawnp(&pid, argv[0], spawn.actions(), spawn.attr(), argv.data(), env.data());
  if (rc != 0) return {rc, std::generic_category()};
  // The thread captures only the pid and waits for that child alone, retrying when a signal
  // interrupts waitpid, so the exited child is collected.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace

void ForwardShellRequests(ShellForwarder forwarder) {
  std::lock_guard lock(forwarder_mutex);
  Forwarder() = std::move(forwarder);
}

void SetEnvironmentForThisProgram(const char* name, const char* value) {
  if (std::getenv(name)) return;
  std::lock_guard lock(withheld_mutex);
  setenv(name, value, 1);
  // Recorded under the same mutex that EnvironmentToPassOn holds, so a name is withheld only after
  // this function set it.
  Withheld().insert(name);
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size();) {
    char c = line[i];
    if (c == '\\') {
      // Counts the run of backslashes; at the end of the line find_first_not_of gives npos, which
      // min turns into line.size(). Example: three backslashes before a quote give run 3, so one
      // backslash and a literal quote are appended and the quote is consumed.
      std::size_t end = std::min(line.find_first_not_of('\\', i), line.size());
      std::size_t run = end - i;
      i = end;
      in_word = true;
      if (i < line.size() && line[i] == '"') {
        word.append(run / 2, '\\');
        if (run % 2 == 1) {
          word += '"';
          ++i;
        }
      } else {
        word.append(run, '\\');
      }
      continue;
    }
    if (c == '"') {
      // Set even for an empty pair of quotes, so "" alone yields one empty word.
      in_word = true;
      // Inside quotes, a doubled quote appends one quote and stays quoted. For example, "a""b"
      // yields a"b.
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        word += '"';
        i += 2;
        continue;
      }
      quoted = !quoted;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
    ++i;
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::error_code ShellOpen(const std::string& target) {
  // Checked before forwarding, so a forwarder never sees these targets.
  if (target.empty() || target.front() == '-')
    return std::make_error_code(std::errc::invalid_argument);
  if (auto forwarded = Forwarded(ShellVerb::kOpen, target, {})) return *forwarded;
  // secure_getenv gives null in a secure-execution context, so the opener then falls back to
  // xdg-open.
  const char* opener = secure_getenv("QUORIN7_OPENER");
  std::vector<std::string> args =
      opener && *opener ? SplitCommandLine(opener) : std::vector<std::string>{"xdg-open"};
  // Appended as one argument and never split, whatever blanks or quotes it holds.
  args.push_back(target);
  return Launch(args);
}

std::error_code ShellRun(const std::string& program, std::string_view parameters) {
  if (program.empty()) return std::make_error_code(std::errc::invalid_argument);
  if (auto forwarded = Forwarded(ShellVerb::kRun, program, parameters)) return *forwarded;
  std::vector<std::string> args{program};
  // Only the parameters are split; the program name is passed as one word.
  for (auto& word : SplitCommandLine(parameters)) args.push_back(std::move(word));
  return Launch(args);
}

}  // namespace platform
