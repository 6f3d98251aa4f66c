/*
 * Manages the machine-wide files of titled windows, one directory per machine root. Each process
 * writes an entry per window and optional title hints, always through a temporary file and a
 * rename, and keeps a lock file whose flock says it is alive. Lookups probe that lock, cache the
 * answer per process, and sweep the files of processes found dead. Handles are written as 16
 * hexadecimal digits, and HandleProcess on a handle gives the process that owns the entry.
 */
#include "framework/core/window_directory.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/core/window_registry.h"
#include "platform/machine_root.h"

namespace framework {
namespace {

constexpr const char* kEntrySuffix = ".win";

// The lock file's content (see the header).
struct Note {
  // The note is written at offset 0 with pwrite and read back with pread as this exact layout; the
  // magic tells a note from an empty lock file.
  std::uint64_t magic;
  std::uint32_t ticket;
  std::uint32_t reserved;
};
constexpr std::uint64_t kNoteMagic = 0x31454e574f375100;  // "\0Q7OWNE1" in memory order

std::string HandleText(HWND hwnd) {
  char text[17];
  // Zero-padded to 16 lowercase hex digits; the buffer's 17th byte holds the terminator, e.g.
  // handle 0x1234_00000001 gives "0000123400000001".
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hwnd));
  return text;
}

// The handle named by an entry file, or 0 for any other file.
HWND EntryHandle(const std::filesystem::path& file) {
  // A temporary file such as "….win.tmp" has the extension ".tmp" and is skipped here.
  if (file.extension() != kEntrySuffix) return 0;
  std::string stem = file.stem().string();
  HWND hwnd = 0;
  auto [end, ec] = std::from_chars(stem.data(), stem.data() + stem.size(), hwnd, 16);
  // The stem must be exactly 16 characters and parse completely; a shorter or mixed stem gives 0.
  if (ec != std::errc() || end != stem.data() + stem.size() || stem.size() != 16) return 0;
  return hwnd;
}

// Writes `text` to `file` through a temporary file and a rename, so that readers see all or nothing.
void WriteAtomically(const std::filesystem::path& file, const std::string& text, mode_t mode) {
  auto temp_path = file;
  temp_path += ".tmp";
  // O_TRUNC drops leftovers of an earlier failed write; fchmod follows because open's mode is
  // filtered by the umask and ignored for an existing file.
  int fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return;
  fchmod(fd, mode);
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  // The rename replaces the entry in one step; on any failure the temporary file is removed and
  // the old file stays.
  if (!written || rename(temp_path.c_str(), file.c_str()) != 0) unlink(temp_path.c_str());
}

// The handle in a hint file, or 0.
HWND ReadHint(const std::filesystem::path& file) {
  char text[16];
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from blocking on a FIFO.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;
  // Fewer than 16 bytes, as in a truncated file, gives 0.
  const bool read_whole = read(fd, text, sizeof text) == static_cast<ssize_t>(sizeof text);
  close(fd);
  HWND hwnd = 0;
  if (!read_whole) return 0;
  auto [end, ec] = std::from_chars(text, text + sizeof text, hwnd, 16);
  return ec == std::errc() && end == text + sizeof text ? hwnd : 0;
}

std::optional<std::string> ReadTitle(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

WindowDirectory::WindowDirectory()
    : path_(platform::RunDirectory() / "windows"), shared_(platform::RunDirectoryShared()) {
  struct stat run {};
  if (stat(path_.parent_path().c_str(), &run) == 0) owner_ = run.st_uid;
  // Made by the first process of the folder's owner; one that may only read there finds it made.
  if (mkdir(path_.c_str(), 0700) == 0) chmod(path_.c_str(), shared_ ? 0755 : 0700);
}

std::filesystem::path WindowDirectory::LockPath(pid_t pid) const {
  return path_ / (std::to_string(pid) + ".lock");
}

std::filesystem::path WindowDirectory::SocketPath(pid_t pid) const {
  return path_ / (std::to_string(pid) + ".sock");
}

std::filesystem::path WindowDirectory::EntryPath(HWND hwnd) const {
  return path_ / (HandleText(hwnd) + kEntrySuffix);
}

std::filesystem::path WindowDirectory::HintPath(const std::string& title) const {
  // Only A-Z is folded, so titles differing only in ASCII case share one hint file; the 64-bit
  // hash is named in 16 hex digits.
  std::uint64_t hash = 0xcbf29ce484222325;  // FNV-1a of the title in lower case
  for (char c : title) {
    hash ^= static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    hash *= 0x100000001b3;
  }
  return path_ / (HandleText(hash) + ".hint");
}

void WindowDirectory::WriteHint(HWND hwnd, const std::string& title) const {
  WriteAtomically(HintPath(title), HandleText(hwnd), file_mode());
}

void WindowDirectory::RemoveHint(HWND hwnd, const std::string& title) const {
  // The hint is read first so that a hint rewritten for another window of the same title is kept.
  if (ReadHint(HintPath(title)) == hwnd) unlink(HintPath(title).c_str());
}

HWND WindowDirectory::Hinted(const std::string& title) const { return ReadHint(HintPath(title)); }

void WindowDirectory::WriteEntry(HWND hwnd, const std::string& title) const {
  WriteAtomically(EntryPath(hwnd), title, file_mode());
}

void WindowDirectory::RemoveEntry(HWND hwnd) const { unlink(EntryPath(hwnd).c_str()); }

void WindowDirectory::RemoveProcess(pid_t pid) const {
  std::error_code ec;
  for (const auto& file : std::filesystem::directory_iterator(path_, ec)) {
    HWND hwnd = EntryHandle(file.path());
    // Only entry files whose handle belongs to `pid` are removed; other processes' entries stay.
    if (hwnd != 0 && HandleProcess(hwnd) == pid) std::filesystem::remove(file.path(), ec);
  }
  unlink(SocketPath(pid).c_str());
  unlink(LockPath(pid).c_str());
}

bool WindowDirectory::IsAlive(pid_t pid) const {
  auto lock_path = LockPath(pid);
  int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A shared non-blocking lock fails with EWOULDBLOCK only while someone holds the exclusive lock,
  // so that means alive; if it succeeds the lock was free and is held until close.
  bool alive = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!alive) {
    // Clean up only while the path still names the lock we hold: a new process with the same id
    // may have replaced it meanwhile.
    struct stat held {}, named {};
    // Same inode and device means the path still names the file just probed.
    if (fstat(fd, &held) == 0 && stat(lock_path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev)
      RemoveProcess(pid);
  }
  close(fd);
  return alive;
}

HWND WindowDirectory::FindOtherProcessWindow(const std::string& title) const {
  // The map orders candidates by handle, so the first match returned is the lowest handle.
  std::map<HWND, std::filesystem::path> candidates;
  std::error_code ec;
  for (const auto& file : std::filesystem::directory_iterator(path_, ec)) {
    HWND hwnd = EntryHandle(file.path());
    if (hwnd != 0 && HandleProcess(hwnd) != CurrentProcessId()) candidates.emplace(hwnd, file.path());
  }
  // Caches liveness per process so each lock is probed once per lookup, however many windows it
  // has.
  std::map<pid_t, bool> alive;
  for (const auto& [hwnd, file] : candidates) {
    pid_t pid = HandleProcess(hwnd);
    auto known = alive.find(pid);
    if (known == alive.end()) known = alive.emplace(pid, IsAlive(pid)).first;
    if (!known->second) {
      // A dead process's entry is removed here as well, even when IsAlive skipped its sweep.
      std::filesystem::remove(file, ec);
      continue;
    }
    // The title is read now; an entry removed meanwhile yields nullopt and is skipped.
    if (auto found = ReadTitle(file); found && EqualsIgnoringCase(*found, title)) return hwnd;
  }
  return 0;
}

bool WindowDirectory::IsListed(HWND hwnd) const {
  // The entry is checked first; IsAlive may then remove it when its process is dead.
  return std::filesystem::exists(EntryPath(hwnd)) && IsAlive(HandleProcess(hwnd));
}

std::optional<std::string> WindowDirectory::Title(HWND hwnd) const { return ReadTitle(EntryPath(hwnd)); }

bool WindowDirectory::WriteNote(int lock_fd, std::uint32_t ticket) {
  const Note note{kNoteMagic, ticket, 0};
  // pwrite at offset 0 leaves the file offset alone; a short write returns false.
  return pwrite(lock_fd, &note, sizeof note, 0) == static_cast<ssize_t>(sizeof note);
}

std::optional<std::uint32_t> WindowDirectory::ReadNote(pid_t pid) const {
  const int fd = open(LockPath(pid).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Note note{};
  // An empty lock file fails the full read and yields nullopt, as does a wrong magic.
  const bool read = pread(fd, &note, sizeof note, 0) == static_cast<ssize_t>(sizeof note);
  close(fd);
  if (!read || note.magic != kNoteMagic) return std::nullopt;
  return note.ticket;
}

}  // namespace framework
