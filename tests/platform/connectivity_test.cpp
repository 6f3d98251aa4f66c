/*
 * Tests the platform's connectivity calls against a temporary machine root, where marker files
 * decide the outcome. A file named offline makes InternetGetConnectedState report offline, and
 * dialling succeeds only when a file named dial-up also exists. Each test touches markers, then
 * checks InternetGetConnectedState, InternetDial and InternetAutodial together. A hook set with
 * SetDialPrompt decides dials made with INTERNET_DIAL_FORCE_PROMPT.
 */
#include "platform/connectivity.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "tests/support/temp_machine.h"

namespace {

class ConnectivityTest : public testing_support::MachineTest {
 protected:
  // Creates an empty file under the machine root; only the file's presence matters to the calls
  // under test.
  void Touch(const char* name) { std::ofstream(root() / name) << ""; }
};

TEST_F(ConnectivityTest, OnlineUnlessTheMachineIsMarkedOffline) {
  std::uint32_t flags = 0;
  EXPECT_TRUE(platform::InternetGetConnectedState(&flags));
  EXPECT_EQ(flags, platform::INTERNET_CONNECTION_LAN);
  Touch("offline");
  EXPECT_FALSE(platform::InternetGetConnectedState(&flags));
  EXPECT_EQ(flags, platform::INTERNET_CONNECTION_OFFLINE);
}

TEST_F(ConnectivityTest, DiallingFailsWithoutADialUpConnection) {
  Touch("offline");
  // Starts nonzero so the check below proves the failed dial writes 0 into the handle rather than
  // leaving it untouched.
  std::uintptr_t handle = 7;
  EXPECT_EQ(platform::InternetDial("", platform::INTERNET_DIAL_FORCE_PROMPT, &handle),
            platform::kErrorNoConnection);
  EXPECT_EQ(handle, 0u);
  EXPECT_FALSE(platform::InternetAutodial(platform::INTERNET_AUTODIAL_FORCE_ONLINE));
  EXPECT_FALSE(platform::InternetGetConnectedState());
}

TEST_F(ConnectivityTest, DiallingBringsTheMachineOnline) {
  struct Case {
    const char* name;
    bool (*dial)();
  };
  // The lambdas capture nothing, so they convert to the plain function pointer held in Case.
  const Case cases[] = {
      {"dial", [] { return platform::InternetDial("", platform::INTERNET_DIAL_FORCE_PROMPT) == 0; }},
      {"autodial", [] { return platform::InternetAutodial(platform::INTERNET_AUTODIAL_FORCE_ONLINE); }},
  };
  Touch("dial-up");
  for (const Case& c : cases) {
    // Touched again before each case because the previous case's dial left the machine online.
    Touch("offline");
    EXPECT_TRUE(c.dial()) << c.name;
    EXPECT_TRUE(platform::InternetGetConnectedState()) << c.name;
  }
}

TEST_F(ConnectivityTest, AForcedPromptDialsOnlyWhenThePersonAgrees) {
  Touch("dial-up");
  // Runs once refusing and once agreeing; asked counts prompt calls, so each pass proves the
  // prompt runs exactly once per forced dial.
  for (bool agree : {false, true}) {
    Touch("offline");
    int asked = 0;
    platform::SetDialPrompt([&] {
      ++asked;
      return agree;
    });
    std::uintptr_t handle = 7;
    EXPECT_EQ(platform::InternetDial("", platform::INTERNET_DIAL_FORCE_PROMPT, &handle),
              agree ? platform::kErrorSuccess : platform::kErrorCancelled) << agree;
    EXPECT_EQ(asked, 1) << agree;
    EXPECT_EQ(handle != 0, agree) << agree;
    EXPECT_EQ(platform::InternetGetConnectedState(), agree) << agree;
  }
  // Without the flag nobody is asked.
  Touch("offline");
  // A refusing prompt is installed, so success proves a dial without the force flag never consults
  // it; the hook is emptied afterwards so it cannot reach later tests.
  platform::SetDialPrompt([] { return false; });
  EXPECT_EQ(platform::InternetDial("", 0), platform::kErrorSuccess);
  platform::SetDialPrompt({});
}

// No offline file exists in this test, so the machine is already online and autodial returns true.
TEST_F(ConnectivityTest, AutodialWhileOnlineSucceedsWithoutDialling) {
  EXPECT_TRUE(platform::InternetAutodial(platform::INTERNET_AUTODIAL_FORCE_ONLINE));
}

}  // namespace
