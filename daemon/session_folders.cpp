#include "daemon/session_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "platform/unique_fd.h"

namespace service {
namespace {

using platform::UniqueFd;

// Deeper than what the system makes: a user's nesting below this is left rather than followed.
constexpr int kMaxDepth = 8;

[[noreturn]] void Fail(const std::filesystem::path& path, const char* what) {
  throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path.string());
}

UniqueFd OpenFolder(int parent, const std::filesystem::path& path) {
  return UniqueFd(openat(parent, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Removes `name` in `parent` whatever it is, a folder with its contents down to `depth` levels.
void RemoveEntry(int parent, const char* name, int depth) {
  if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return;
  if (errno != EISDIR || depth <= 0) return;
  {
    UniqueFd folder = OpenFolder(parent, name);
    if (folder.get() < 0) return;
    DIR* listing = fdopendir(folder.release());
    if (!listing) return;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
      const std::string entry_name = entry->d_name;
      if (entry_name != "." && entry_name != "..") names.push_back(entry_name);
    }
    for (const std::string& entry_name : names) RemoveEntry(dirfd(listing), entry_name.c_str(), depth - 1);
    closedir(listing);
  }
  unlinkat(parent, name, AT_REMOVEDIR);
}

// The folder `name` in `parent` (whose path is `path`), made if missing, with owner and mode set
// through its descriptor; anything else of that name (a file, a link) is removed first.
UniqueFd EnsureFolder(int parent, const std::filesystem::path& path, uid_t owner, gid_t group, mode_t mode) {
  const std::string name = path.filename().string();
  struct stat st {};
  if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
    RemoveEntry(parent, name.c_str(), 0);
  if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) Fail(path, "cannot make");
  UniqueFd folder = OpenFolder(parent, name);
  if (folder.get() < 0) Fail(path, "cannot open");
  if (fchown(folder.get(), owner, group) != 0 || fchmod(folder.get(), mode) != 0) Fail(path, "cannot set up");
  return folder;
}

// A base folder given by its whole path: made with its parents if missing, then set up.
UniqueFd EnsureBase(const std::filesystem::path& base, uid_t owner, gid_t group, mode_t mode) {
  std::error_code ignored;
  std::filesystem::create_directories(base.parent_path(), ignored);
  UniqueFd parent = UniqueFd(open(base.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) Fail(base.parent_path(), "cannot open");
  return EnsureFolder(parent.get(), base, owner, group, mode);
}

}  // namespace

void PrepareServiceFolders(const FolderBases& bases, const ServiceAccount& service) {
  EnsureBase(bases.run, 0, 0, 0755);
  EnsureBase(bases.state, service.uid, service.gid, 0700);
}

void PrepareSessionFolders(const FolderBases& bases, const ServiceAccount& service, uid_t user) {
  const std::string name = std::to_string(user);
  const UniqueFd run = EnsureBase(bases.run, 0, 0, 0755);
  const std::filesystem::path session_path = bases.run / name;
  // Made only by root, so an existing one is the service's from an earlier instance.
  const UniqueFd session = EnsureFolder(run.get(), session_path, 0, 0, 0755);
  RemoveEntry(session.get(), "control", kMaxDepth);
  EnsureFolder(session.get(), session_path / "control", service.uid, service.gid, 0755);
  EnsureFolder(session.get(), session_path / "objects", user, service.gid, 02770);
  const UniqueFd state = EnsureBase(bases.state, service.uid, service.gid, 0700);
  EnsureFolder(state.get(), bases.state / name, service.uid, service.gid, 0700);
}

bool SessionFolderExists(const FolderBases& bases, uid_t user) {
  struct stat st {};
  return lstat((bases.run / std::to_string(user) / "control").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void RemoveSessionFolders(const FolderBases& bases, uid_t user) {
  const UniqueFd run(open(bases.run.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (run.get() >= 0) RemoveEntry(run.get(), std::to_string(user).c_str(), kMaxDepth);
}

}  // namespace service
