// Named events in a folder that its group shares (the service's folder of a session, where the
// layer in the user's programs and the control program of the session, another user, open the
// same events): what is made there is the group's to read and write, whatever the maker's umask;
// in a private folder it stays the owner's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/machine_root.h"
#include "platform/named_event.h"
#include "tests/support/temp_machine.h"

namespace {

TEST(SharedObjectFolder, WhatIsMadeThereFollowsTheFoldersGroup) {
  const struct {
    const char* folder;
    mode_t folder_mode;
    mode_t file_mode;
  } cases[] = {{"private", 0700, 0600}, {"group-shared", 02770, 0660}};
  for (const auto& c : cases) {
    testing_support::TempMachine machine;
    const std::filesystem::path folder = platform::NamedObjectDirectory();
    std::filesystem::create_directories(folder);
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
