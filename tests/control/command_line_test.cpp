// What quorin7 answers before any other work: --help and --version leave the machine root
// untouched (no semaphore, no window), and a start without a group and without a display ends
// with a message that says how to configure the filter instead of waiting invisibly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/service/settings_store.h"
#include "framework/automation/automation_endpoint.h"
#include "framework/core/resource_module.h"
#include "platform/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::RunProgram;

// Sets or clears an environment variable for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedVariable() { previous_ ? setenv(name_, previous_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

class CommandLineTest : public testing_support::MachineTest {
 protected:
  bool RootUntouched() const { return std::filesystem::is_empty(root()); }

  // The product version of build/bin/quorin7.dll's version resource, read the way any loader would.
  static std::string LibraryVersion() {
    framework::ResourceLoadError error;
    auto module = framework::ResourceModule::Load(testing_support::BinPath("quorin7.dll"), error);
    if (!module || !module->Version()) return "none: " + error.text;
    const auto& v = module->Version()->product_version;
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
           std::to_string(v[3]);
  }

  ScopedVariable no_x_{"DISPLAY", nullptr};
  ScopedVariable no_wayland_{"WAYLAND_DISPLAY", nullptr};
};

TEST_F(CommandLineTest, HelpAndVersionAnswerWithoutTouchingTheMachine) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {{"--help"}, "usage: quorin7 [-install]"},
      {{"-h"}, "usage: quorin7 [-install]"},
      {{"-nopreferences", "--help"}, "usage: quorin7 [-install]"},
      {{"--version"}, "quorin7 " + LibraryVersion() + "\n"},
  };
  ASSERT_TRUE(std::filesystem::is_empty(root()));
  for (const Case& c : cases) {
    auto result = RunProgram("quorin7", c.args);
    EXPECT_EQ(result.exit_code, 0) << testing::PrintToString(c.args);
    EXPECT_EQ(result.output.find(c.expected), 0u) << result.output;
    EXPECT_TRUE(RootUntouched()) << testing::PrintToString(c.args);
  }
}

TEST_F(CommandLineTest, NoGroupAndNoDisplaySaysWhatIsMissing) {
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"no settings key", [] {}},
      {"empty GROUP",
       [] {
         platform::RegistryKey key;
         ASSERT_EQ(key.Create(control::kSettingsKey, platform::KEY_ALL_ACCESS), platform::ERROR_SUCCESS);
         key.SetString("GROUP", "");
       }},
  };
  ScopedVariable no_automation(framework::kUiAutomationVariable, nullptr);
  for (const Case& c : cases) {
    c.write();
    auto result = RunProgram("quorin7");
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_NE(result.output.find("no filtering group is configured"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("quorin7-setup install --group NAME"), std::string::npos) << result.output;
  }
}

}  // namespace
