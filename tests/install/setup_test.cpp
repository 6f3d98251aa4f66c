// quorin7-setup as real processes: "install" puts the layer's chains into the catalog through
// quorin7 -install and writes the session start-up; "uninstall" loads the install library, whose
// dialogs uictl answers, and only when it allows the uninstall removes the layer and the start-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "control/service/data_file_scrambler.h"
#include "control/service/settings_store.h"
#include "framework/automation/automation_endpoint.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace std::chrono_literals;
using testing_support::RunProgram;

// Runs the setup program and its helpers as child processes inside the test's machine root; every
// install is given --sysconf so that the start-up files land under root()/etc.
class SetupTest : public testing_support::MachineTest {
 protected:
  // The text the wsccatalog program prints, searched below for the layer's entries.
  std::string Catalog() { return RunProgram("wsccatalog").output; }

  // The session start-up goes under the test's own folder instead of /etc.
  std::filesystem::path Sysconf() const { return root() / "etc"; }
  // Index 0 is the autostart entry, whose Exec line the first test checks; the other two are the
  // environment and login-shell pieces.
  std::vector<std::filesystem::path> StartupFiles() const {
    return {Sysconf() / "xdg/autostart/quorin7.desktop", Sysconf() / "environment.d/60-quorin7.conf",
            Sysconf() / "profile.d/quorin7.sh"};
  }
  testing_support::RunResult Install(std::vector<std::string> args) {
    args.insert(args.begin(), "install");
    args.insert(args.end(), {"--sysconf", Sysconf().string()});
    return RunProgram("quorin7-setup", args);
  }

  testing_support::RunResult Uictl(const std::vector<std::string>& args) { return RunProgram("uictl", args); }

  // Gives an empty string for a missing file.
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(SetupTest, InstallWritesTheSettingsAndTheChains) {
  // One unrelated host and one entry for the service's host written with a port suffix; after
  // install the unrelated line stays and the service's entry is replaced by one holding the
  // --service address.
  std::ofstream(root() / "hosts") << "other.test 127.0.0.1:9\nservice.halvex.test:443 10.0.0.1:1\n";
  auto result = Install({"--group", "family", "--suffix", "@home", "--maintenance", "repair --all", "--service",
                         "127.0.0.1:8080"});
  ASSERT_EQ(result.exit_code, 0) << result.output;

  platform::RegistryKey key;
  ASSERT_EQ(key.Open(control::kSettingsKey, platform::KEY_READ), platform::ERROR_SUCCESS);
  const std::pair<const char*, std::string> expected[] = {
      {"GROUP", "family"},
      {"SUFFIX", "@home"},
      {"MAINTENANCE_REPAIR", "repair --all"},
      {"PATH", (platform::MachineRoot() / "data").string()},
  };
  for (const auto& [name, text] : expected) {
    platform::DWORD size = 0;
    // A null buffer asks for the size alone; for "family" the size is 7.
    ASSERT_EQ(key.QueryValue(name, nullptr, nullptr, &size), platform::ERROR_SUCCESS) << name;
    EXPECT_EQ(size, text.size() + 1) << name;  // the size counts the terminating zero
    std::string stored;
    key.QueryString(name, stored);
    EXPECT_EQ(stored, text) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(platform::WindowsDirectory() / "system" / "winorbenix.dll"));
  // The layer's chains must be listed in the catalog.
  EXPECT_NE(Catalog().find("ORBENIX Tcpip"), std::string::npos);
  // The service's host now points at the given address; other hosts are kept.
  EXPECT_EQ(ReadFile(root() / "hosts"), "other.test 127.0.0.1:9\nservice.halvex.test 127.0.0.1:8080\n");
  for (const auto& file : StartupFiles()) EXPECT_TRUE(std::filesystem::exists(file)) << file;
  EXPECT_NE(ReadFile(StartupFiles()[0]).find("Exec=quorin7 -nopreferences"), std::string::npos);
}

TEST_F(SetupTest, LoginShellsGetTheLayerOnlyWhileItIsInstalled) {
  ASSERT_EQ(Install({"--group", "family"}).exit_code, 0);
  const std::string layer = (platform::WindowsDirectory() / "system" / "winorbenix.dll").string();
  // Sources the installed login script in a plain shell and prints LD_PRELOAD and QUORIN7_MACHINE
  // between brackets, so an empty value still shows.
  const std::string show = ". " + (Sysconf() / "profile.d/quorin7.sh").string() +
                           "; echo \"[$LD_PRELOAD] [${QUORIN7_MACHINE:-}]\"";
  struct Case {
    const char* name;
    std::string before;
    std::string expected;
  };
  // The layer goes first in LD_PRELOAD ahead of a library already there, sourcing the script twice
  // adds it only once, and with the layer file moved away both values print empty.
  const Case cases[] = {
      {"nothing preloaded", "unset LD_PRELOAD; ", "[" + layer + "] [" + root().string() + "]\n"},
      {"another library kept", "export LD_PRELOAD=/x.so; ", "[" + layer + ":/x.so] [" + root().string() + "]\n"},
      {"sourced twice", "unset LD_PRELOAD; . " + (Sysconf() / "profile.d/quorin7.sh").string() + "; ",
       "[" + layer + "] [" + root().string() + "]\n"},
      {"layer file gone", "unset LD_PRELOAD; mv '" + layer + "' '" + layer + ".away'; ", "[] []\n"},
  };
  for (const Case& c : cases) {
    // QUORIN7_MACHINE is unset first so that only the script can set it.
    auto result = RunProgram("/bin/sh", {"-c", "unset QUORIN7_MACHINE; " + c.before + show});
    EXPECT_EQ(result.output, c.expected) << c.name;
  }
}

TEST_F(SetupTest, UninstallWithThePasswordRemovesTheChains) {
  ASSERT_EQ(Install({"--group", "family"}).exit_code, 0);
  ASSERT_NE(Catalog().find("ORBENIX"), std::string::npos);
  {
    platform::RegistryKey key;
    ASSERT_EQ(key.Open(control::kSettingsKey, platform::KEY_ALL_ACCESS), platform::ERROR_SUCCESS);
    // The administrator password the uninstall dialog will ask for, stored scrambled under GPW.
    std::string gpw = control::DataFileScrambler::ScrambleToText("parents");
    key.SetValue("GPW", platform::REG_SZ, gpw.data(), static_cast<platform::DWORD>(gpw.size()));
  }
  // The service's host points at loopback port 1, where nothing listens.
  std::ofstream(root() / "hosts") << "service.halvex.test 127.0.0.1:1\n";

  // A resident control program, traced, to see the uninstall notice arrive.
  const std::filesystem::path resident_log = root() / "quorin7.log";
  // Set only around this spawn so the resident control program is traced and later children are
  // not.
  setenv("QUORIN7_TRACE", "1", 1);
  auto resident = testing_support::SpawnProgram("quorin7", {}, resident_log.string());
  unsetenv("QUORIN7_TRACE");
  // Waits for the trace's "started:" line so the resident runs before the uninstall begins.
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] { return ReadFile(resident_log).find("started:") != std::string::npos; }, 15s))
      << ReadFile(resident_log);

  std::filesystem::path output = root() / "setup.out";
  // Automation is enabled only for the setup process so uictl can find and drive its dialogs.
  setenv(framework::kUiAutomationVariable, "1", 1);
  auto setup = testing_support::SpawnProgram("quorin7-setup", {"uninstall", "--mode", "0", "--sysconf", Sysconf().string()},
                                             output.string());
  unsetenv(framework::kUiAutomationVariable);
  // Dialog template 1000 takes the password in control 1006 and is confirmed with control 1;
  // template 1001 follows and is closed with Enter.
  ASSERT_EQ(Uictl({"wait", "--template", "1000", "--timeout", "15000"}).exit_code, 0);
  ASSERT_EQ(Uictl({"type", "#1000", "1006", "parents"}).exit_code, 0);
  // The password edit takes the typing but shows only '*'s to automation.
  const std::string controls = Uictl({"controls", "#1000"}).output;
  // Seven stars, one for each letter typed.
  EXPECT_NE(controls.find("id=1006 edit \"*******\""), std::string::npos) << controls;
  EXPECT_EQ(controls.find("parents"), std::string::npos) << controls;
  ASSERT_EQ(Uictl({"click", "#1000", "1"}).exit_code, 0);
  ASSERT_EQ(Uictl({"wait", "--template", "1001", "--timeout", "15000"}).exit_code, 0);
  ASSERT_EQ(Uictl({"key", "#1001", "enter"}).exit_code, 0);
  EXPECT_EQ(setup.Wait(15s), 0);

  std::string printed = ReadFile(output);
  // The removal line must come before the initializer's return value of 1 in the setup program's
  // output.
  EXPECT_TRUE(std::regex_search(printed, std::regex("Layer removed\\s*UninstInitialize returned 1"))) << printed;
  EXPECT_EQ(Catalog().find("ORBENIX"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(platform::WindowsDirectory() / "system" / "winorbenix.dll"));
  for (const auto& file : StartupFiles()) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  // The resident control program's trace must show it was told to stop.
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] { return ReadFile(resident_log).find("stop event set") != std::string::npos; }, 15s))
      << ReadFile(resident_log);
}

TEST_F(SetupTest, RefusedUninstallKeepsTheLayerAndTheSessionStartup) {
  ASSERT_EQ(Install({"--group", "family"}).exit_code, 0);
  {
    platform::RegistryKey key;
    ASSERT_EQ(key.Open(control::kSettingsKey, platform::KEY_ALL_ACCESS), platform::ERROR_SUCCESS);
    std::string gpw = control::DataFileScrambler::ScrambleToText("parents");
    key.SetValue("GPW", platform::REG_SZ, gpw.data(), static_cast<platform::DWORD>(gpw.size()));
  }
  setenv(framework::kUiAutomationVariable, "1", 1);
  auto setup = testing_support::SpawnProgram("quorin7-setup", {"uninstall", "--sysconf", Sysconf().string()},
                                             (root() / "setup.out").string());
  unsetenv(framework::kUiAutomationVariable);
  ASSERT_EQ(Uictl({"wait", "--template", "1000", "--timeout", "15000"}).exit_code, 0);
  // Control 2 cancels the password dialog; the setup program then exits with 1 and leaves the
  // catalog entry, the layer file and every start-up file in place.
  ASSERT_EQ(Uictl({"click", "#1000", "2"}).exit_code, 0);  // Cancel
  EXPECT_EQ(setup.Wait(15s), 1);

  EXPECT_NE(Catalog().find("ORBENIX"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(platform::WindowsDirectory() / "system" / "winorbenix.dll"));
  for (const auto& file : StartupFiles()) EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

TEST_F(SetupTest, GuidAndUsage) {
  auto guid = RunProgram("quorin7-setup", {"guid"});
  EXPECT_EQ(guid.exit_code, 0);
  // The printed GUID has the same shape as the library's GUIDGen output, followed by a newline.
  EXPECT_TRUE(std::regex_match(guid.output, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}\n)")))
      << guid.output;

  // No command, an unknown command, install without a group or with --group lacking its value, a
  // non-numeric mode and an extra argument to guid each exit with 2 and print the usage; --help
  // exits with 0.
  const std::vector<std::string> misuses[] = {
      {}, {"remove"}, {"install"}, {"install", "--group"}, {"uninstall", "--mode", "two"}, {"guid", "x"},
  };
  for (const auto& args : misuses) {
    auto result = RunProgram("quorin7-setup", args);
    EXPECT_EQ(result.exit_code, 2) << testing::PrintToString(args);
    EXPECT_NE(result.output.find("usage: quorin7-setup"), std::string::npos);
  }
  EXPECT_EQ(RunProgram("quorin7-setup", {"--help"}).exit_code, 0);
}

}  // namespace
