/*
 * Sets up each install test's machine: SetUp stores the group settings, installs the layer and
 * checks that its chains were recorded, then points the service's host at a dead port. A test that
 * needs the service calls StartService, which starts the filter-service child once and rewrites
 * the hosts file to its address; AccountRequests and ChallengeCode then ask that service or its
 * program. StartStateServer spawns a child whose window logs posted messages, and WaitForWindow
 * and FindControl poll window snapshots.
 */
#include "tests/install/install_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "control/layer/layer_installer.h"
#include "control/service/data_file_scrambler.h"
#include "control/service/settings_store.h"
#include "framework/core/message_loop.h"
#include "framework/core/window.h"
#include "platform/http_client.h"
#include "platform/registry.h"
#include "protocol/layer_identity.h"

namespace install_testing {
namespace {

constexpr const char* kAccounts = R"({
  "categories": [{"bit": 0, "name": "Adult"}],
  "default_mask": 0, "default_cache": 1, "sites": [],
  "groups": [{
    "name": "family", "GPW": "parents", "secret": "support-secret",
    "users": [{"name": "ann", "UPW": "annpw", "MASK": 1, "PASS": "SID=ann-1"}]
  }]
})";

// Read in binary so the bytes come back unchanged; a file that does not exist yet gives an empty
// string, which the polling loops treat as not ready.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Records every message posted to it as "0xMSG wparam lparam" lines in args[0].
class RecordingWindow : public framework::Window {
 public:
  explicit RecordingWindow(std::string log) : log_(std::move(log)) {}

 protected:
  framework::LRESULT WindowProc(framework::UINT message, framework::WPARAM wParam, framework::LPARAM lParam) override {
    // Only messages from WM_APP up are written, reopening and appending each time so the parent
    // can read the log at any moment; every message still goes on to the base window procedure.
    if (message >= framework::WM_APP) {
      std::ofstream(log_, std::ios::app) << std::hex << "0x" << message << std::dec << " " << wParam << " "
                                         << lParam << "\n";
    }
    return framework::Window::WindowProc(message, wParam, lParam);
  }

 private:
  std::string log_;
};

testing_support::ChildRegistration state_server("state-server", [](const std::vector<std::string>& args) {
  RecordingWindow window(args.at(0));
  // The ready file is written only after the window exists, so StartStateServer's wait ends once
  // messages can be posted; a failed Create ends the child with 1.
  if (!window.Create("StateServer")) return 1;
  std::ofstream(args.at(0) + ".ready") << "ready\n";
  return framework::RunMessageLoop();
});

}  // namespace

void InstallTest::SetUp() {
  StoreSettings(kGroup, kPassword);
  control::LayerInstaller().InstallLayer();
  // value_or(0) makes a missing record key fail the same as an empty one.
  ASSERT_TRUE(RecordedChains().value_or(0) > 0);
  // Ends pointed at a dead port, so a test reaches the service only after StartService.
  ServiceUnreachable();
}

void InstallTest::StoreSettings(const std::string& group, const std::string& password) {
  platform::RegistryKey key;
  ASSERT_EQ(key.Create(control::kSettingsKey, platform::KEY_ALL_ACCESS), platform::ERROR_SUCCESS);
  key.SetString("GROUP", group);
  std::string gpw = control::DataFileScrambler::ScrambleToText(password);
  key.SetValue("GPW", platform::REG_SZ, gpw.data(), static_cast<platform::DWORD>(gpw.size()));
}

void InstallTest::StartService() {
  if (service_address_.empty()) {
    std::ofstream(accounts()) << kAccounts;
    std::filesystem::path log = root() / "service.out";
    // Port 0 lets the service pick a free port, which is read back from its "listening on" line.
    service_ = testing_support::SpawnProgram(
        "filter-service", {"--accounts", accounts().string(), "--listen", "127.0.0.1:0"}, log.string());
    std::smatch match;
    ASSERT_TRUE(testing_support::WaitUntil([&] {
      std::string text = ReadFile(log);
      if (!std::regex_search(text, match, std::regex("listening on (\\S+)"))) return false;
      service_address_ = match[1].str();
      return true;
    }));
  }
  std::ofstream(root() / "hosts") << "service.halvex.test " << service_address_ << "\n";
}

void InstallTest::ServiceUnreachable() {
  // Port 1 on loopback: the connection is refused at once.
  std::ofstream(root() / "hosts") << "service.halvex.test 127.0.0.1:1\n";
}

std::optional<std::size_t> InstallTest::RecordedChains() const {
  platform::RegistryKey key;
  if (key.Open(protocol::kLayerRecordKey, platform::KEY_READ) != platform::ERROR_SUCCESS) return std::nullopt;
  std::size_t count = 0;
  char name[64];
  for (;;) {
    // Reset for each index so every call gets the whole 64-byte buffer; the first index that fails
    // ends the count, so a key with no subkeys gives 0, not nullopt.
    platform::DWORD size = sizeof name;
    if (key.EnumKey(static_cast<platform::DWORD>(count), name, &size) != platform::ERROR_SUCCESS) return count;
    ++count;
  }
}

void InstallTest::StartStateServer() {
  std::string log = (root() / "state-server.log").string();
  state_server_ = testing_support::SpawnChild("state-server", {log});
  ASSERT_TRUE(testing_support::WaitUntil([&] { return std::filesystem::exists(log + ".ready"); }));
}

std::string InstallTest::StateServerLog() const { return ReadFile(root() / "state-server.log"); }

std::string InstallTest::ChallengeCode(const std::string& challenge) const {
  auto result = testing_support::RunProgram(
      "filter-service", {"--accounts", accounts().string(), "--challenge-code", kGroup, challenge});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  // Trailing newline and carriage-return characters are stripped; a non-zero exit is only
  // recorded, and whatever was printed is still returned.
  std::string code = result.output;
  while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();
  return code;
}

std::string InstallTest::AccountRequests() const {
  platform::HttpSession session("test");
  auto response = session.OpenUrl("http://" + service_address_ + "/_stand-in/account-requests");
  std::string text, line;
  while (response.ReadLine(line)) text += line + "\n";
  return text;
}

std::optional<framework::WindowSnapshot> WaitForWindow(std::uint32_t template_id, std::chrono::milliseconds timeout) {
  std::optional<framework::WindowSnapshot> found;
  testing_support::WaitUntil(
      [&] {
        for (const auto& window : framework::SnapshotWindows()) {
          bool box = window.kind == framework::WindowKind::kMessageBox;
          // A template_id of 0 matches any visible message box; otherwise a visible window that is
          // not a message box must carry that template. The first match wins, and nothing is
          // returned on timeout.
          if (window.visible && (template_id == 0 ? box : !box && window.template_id == template_id)) {
            found = window;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

const framework::ControlSnapshot* FindControl(const framework::WindowSnapshot& window, int id) {
  for (const auto& control : window.controls) {
    // The pointer points into window.controls and is valid only while that snapshot lives.
    if (control.id == id) return &control;
  }
  return nullptr;
}

}  // namespace install_testing
