// Named events in a folder that its group shares (the service's folder of a session, where the
// layer in the user's programs and the control program of the session, another user, open the
// same events): what is made there is readable and writable by the folder's owner and its group,
// whatever the maker's umask; in a private folder it stays the owner's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/machine_root.h"
#include "platform/named_event.h"
#include "tests/support/temp_machine.h"

namespace {

TEST(SharedObjectFolder, WhatIsMadeThereFollowsTheFoldersGroup) {
  const struct {
    const char* folder;
    mode_t folder_mode;
    bool made_by_owner;  // else by a member of the folder's group (a folder of another uid)
    mode_t file_mode;
  } cases[] = {{"private", 0700, true, 0600},
               {"group-shared", 02770, true, 0660},
               // Only "others" bits let the folder's owner in: the folder keeps everyone else out.
               {"group-shared, made by a member of its group", 02770, false, 0666}};
  for (const auto& c : cases) {
    if (!c.made_by_owner && geteuid() != 0) {
      std::printf("%s: skipped, a folder of another uid needs root\n", c.folder);
      continue;
    }
    testing_support::TempMachine machine;
    const std::filesystem::path folder = platform::NamedObjectDirectory();
    std::filesystem::create_directories(folder);
    if (!c.made_by_owner) {
      ASSERT_EQ(chown(folder.c_str(), 12345, getegid()), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    const mode_t umask_before = umask(077);
    platform::NamedEvent event = platform::NamedEvent::Create("Layer->SSEvent->1->1", false, false);
    umask(umask_before);
    ASSERT_TRUE(event.IsValid()) << c.folder;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      struct stat st {};
      ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, c.file_mode) << c.folder << ": " << entry.path();
      ++files;
    }
    EXPECT_GT(files, 0) << c.folder;
  }
}

}  // namespace
