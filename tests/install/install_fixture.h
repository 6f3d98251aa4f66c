#pragma once
// Shared pieces of the install library's tests: a private machine root with the layer installed
// and the settings the control program would have written, the stand-in service on a loopback
// port, a "StateServer" window in a child process that records the messages it is posted, and
// helpers to wait for the library's dialogs and message boxes.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "framework/ui/ui_snapshot.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace install_testing {

using namespace std::chrono_literals;

inline constexpr const char* kGroup = "family";
inline constexpr const char* kPassword = "parents";

class InstallTest : public testing_support::MachineTest {
 protected:
  void SetUp() override;

  // GROUP and the enciphered GPW, with the sizes the control program writes.
  void StoreSettings(const std::string& group, const std::string& password);
  // Points the service's host at the stand-in service (started on first use).
  void StartService();
  // Points the service's host at a loopback port where nothing listens.
  void ServiceUnreachable();
  // The chain subkeys of the layer's record; nothing when the record key is missing.
  std::optional<std::size_t> RecordedChains() const;
  // A "StateServer" window in a child process; the messages it gets are appended to a file.
  void StartStateServer();
  std::string StateServerLog() const;
  // The response code that customer service computes for `challenge`.
  std::string ChallengeCode(const std::string& challenge) const;
  // The stand-in's recorded account requests (JSON text).
  std::string AccountRequests() const;

  std::filesystem::path accounts() const { return root() / "accounts.json"; }

 private:
  testing_support::Child service_;
  testing_support::Child state_server_;
  std::string service_address_;
};

// Waits for a live dialog of template `template_id`, or a message box when it is 0.
std::optional<framework::WindowSnapshot> WaitForWindow(std::uint32_t template_id,
                                                       std::chrono::milliseconds timeout = 15s);
const framework::ControlSnapshot* FindControl(const framework::WindowSnapshot& window, int id);

}  // namespace install_testing
