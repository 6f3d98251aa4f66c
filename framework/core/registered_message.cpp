#include "framework/core/registered_message.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

#include "framework/core/window_registry.h"
#include "platform/machine_root.h"

namespace framework {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string ReadAll(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t n;
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  return text;
}

// Under the file's lock: the index of `name` among the lines, appending it when absent; nullopt
// when the range is full or the file cannot be written.
std::optional<UINT> LookUpOrAppend(int fd, const std::string& name) {
  std::string text = ReadAll(fd);
  UINT index = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (EqualsIgnoringCase(text.substr(start, end - start), name)) return index;
    ++index;
    start = end + 1;
  }
  if (kFirstRegisteredMessage + index > kLastRegisteredMessage) return std::nullopt;
  // A line cut short by a crash is completed so the new name starts a line of its own.
  std::string line = (!text.empty() && text.back() != '\n' ? "\n" : "") + name + "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
  return index;
}

}  // namespace

UINT RegisterWindowMessage(const std::string& name) {
  if (name.empty() || name.find_first_of("\r\n") != std::string::npos) return 0;
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, UINT> cache;
  auto path = platform::RunDirectory() / "registered_messages";
  auto key = std::make_pair(path.string(), Lower(name));
  std::lock_guard lock(mutex);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  std::optional<UINT> index;
  if (flock(fd, LOCK_EX) == 0) index = LookUpOrAppend(fd, name);
  close(fd);
  if (!index) return 0;
  UINT id = kFirstRegisteredMessage + *index;
  cache.emplace(key, id);
  return id;
}

}  // namespace framework
