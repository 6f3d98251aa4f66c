// The folders the service makes as root, on a private base: owners and modes, what a new instance
// finds, and that nothing a user put into their own folder leads the service's root powers
// elsewhere. Needs root (chown).
#include "daemon/session_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// The user whose folders are prepared; Session() and State() use its decimal form as the folder
// name, so the session folder is run/4242.
constexpr uid_t kUser = 4242;
// The account passed to PrepareSessionFolders; its ids 65534:65534 own the control and state
// folders and are the group of the user's objects folder.
const service::ServiceAccount kService{65534, 65534};

// What OwnerOf reads from one path, compared as a whole so that a failure prints uid:gid and the
// octal mode through operator<< below.
struct Owner {
  uid_t uid;
  gid_t gid;
  unsigned mode;
  bool operator==(const Owner&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Owner& owner) {
  return out << owner.uid << ":" << owner.gid << " " << std::oct << owner.mode << std::dec;
}

// Uses lstat, so a symbolic link reports its own owner and mode, not its target's. The mode keeps
// the low twelve bits (07777), so 02770 also checks the setgid bit. A path that cannot be read
// gives {0, 0, 0}.
Owner OwnerOf(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {0, 0, 0};
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

class SessionFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips rather than fails without root, because giving folders to kUser and the service
    // account needs chown.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other users";
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the path of the directory it
    // made.
    char pattern[] = "/tmp/q7-folders.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    // The run and state bases are not created here, so the first PrepareSessionFolders must make
    // them: run owned by root with 0755, state owned by the service account with 0700.
    bases_ = {base_ / "run", base_ / "state"};
  }
  void TearDown() override {
    std::error_code ignored;
    // base_ stays empty when SetUp skipped before assigning it, and then nothing is removed.
    if (!base_.empty()) fs::remove_all(base_, ignored);
  }
  fs::path Session() const { return bases_.run / std::to_string(kUser); }
  fs::path State() const { return bases_.state / std::to_string(kUser); }

  fs::path base_;
  service::FolderBases bases_;
};

TEST_F(SessionFoldersTest, EachFolderHasItsOwnerAndMode) {
  service::PrepareSessionFolders(bases_, kService, kUser);
  const struct {
    fs::path path;
    Owner owner;
  } expected[] = {
      {bases_.run, {0, 0, 0755}},
      {Session(), {0, 0, 0755}},
      {Session() / "control", {65534, 65534, 0755}},
      {Session() / "objects", {kUser, 65534, 02770}},
      {bases_.state, {65534, 65534, 0700}},
      {State(), {65534, 65534, 0700}},
  };
  // Streams the path so that a mismatch says which folder was wrong.
  for (const auto& folder : expected) EXPECT_EQ(OwnerOf(folder.path), folder.owner) << folder.path;
  EXPECT_TRUE(service::SessionFolderExists(bases_, kUser));
}

TEST_F(SessionFoldersTest, ANewInstanceFindsItsControlFolderEmptyAndTheRestKept) {
  service::PrepareSessionFolders(bases_, kService, kUser);
  // Leaves a file in each folder before preparing a second time, as an earlier instance might
  // have.
  std::ofstream(Session() / "control" / "stale.sock") << "x";
  std::ofstream(Session() / "objects" / "event-held") << "x";
  std::ofstream(State() / "registry.db") << "x";
  ASSERT_EQ(chmod((Session() / "objects").c_str(), 0777), 0);  // the user may change their folder's mode

  service::PrepareSessionFolders(bases_, kService, kUser);
  // A second preparation empties control but keeps the contents of objects and of the state
  // folder, and it sets the objects folder back to 02770 after the user widened it.
  EXPECT_TRUE(fs::is_empty(Session() / "control"));
  EXPECT_TRUE(fs::exists(Session() / "objects" / "event-held"));
  EXPECT_TRUE(fs::exists(State() / "registry.db"));
  EXPECT_EQ(OwnerOf(Session() / "objects"), (Owner{kUser, 65534, 02770}));
}

TEST_F(SessionFoldersTest, NothingAUserPutsThereIsFollowed) {
  // A root-owned tree outside both bases, reachable only through links the user plants; it must
  // come through unchanged.
  const fs::path victim = base_ / "victim";
  fs::create_directories(victim / "inner");
  std::ofstream(victim / "inner" / "precious") << "keep";
  service::PrepareSessionFolders(bases_, kService, kUser);
  const fs::path objects = Session() / "objects";
  // A link to a directory, a file link in a subfolder, and then a chain of 20 nested folders, all
  // inside the user's objects folder.
  fs::create_directory_symlink(victim, objects / "link");
  fs::create_directories(objects / "sub");
  fs::create_symlink(victim / "inner" / "precious", objects / "sub" / "file-link");
  fs::path deep = objects;
  for (int i = 0; i < 20; ++i) fs::create_directory(deep /= "d");
  // The state base is the service user's: a link where a user's state folder belongs is not
  // followed when the folder is given to the service.
  fs::create_directory_symlink(victim, bases_.state / "4343");

  // Removal must delete the links themselves and not walk into victim. The next preparation, for
  // user 4343, must replace the planted state link with a real folder instead of changing
  // ownership through it.
  service::RemoveSessionFolders(bases_, kUser);
  service::PrepareSessionFolders(bases_, kService, 4343);
  EXPECT_FALSE(fs::exists(objects / "link"));
  EXPECT_FALSE(fs::exists(objects / "sub"));
  EXPECT_TRUE(fs::exists(victim / "inner" / "precious"));
  // Reuses victim's own mode so that only the owner is checked, and it must still be root.
  EXPECT_EQ(OwnerOf(victim), (Owner{0, 0, OwnerOf(victim).mode})) << "not given away through the link";
  EXPECT_EQ(OwnerOf(bases_.state / "4343"), (Owner{65534, 65534, 0700}));
  EXPECT_FALSE(fs::is_symlink(bases_.state / "4343"));
}

}  // namespace
