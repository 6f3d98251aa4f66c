// Shared set-up for tests that run the control program as real processes on a private machine
// root: the stand-in filtering service on a loopback port reached through the machine's hosts file,
// the settings of an installed group, quorin7 traced to a log file and layer-client as the layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace testing_support {

std::string ReadFile(const std::filesystem::path& path);
// How many times `part` occurs in `text`, overlapping occurrences included.
std::size_t CountOf(const std::string& text, const std::string& part);

// The settings an installed group leaves behind.
struct InstalledGroup {
  std::string group = "family";
  std::string suffix;  // written only when not empty
  std::string last_user = "ann";
  std::uint32_t auto_login = 1;
  std::string saved_password = "annpw";  // stored scrambled as EUP
  std::uint32_t show_blocked = 0;
};

// Each test gets its own service (killed with the fixture) and an empty data folder. Programs
// started by a test read QUORIN7_TRACE=1 and QUORIN7_UI_AUTOMATION=1 (uictl drives them), set in
// StartService.
class ProgramFixture : public MachineTest {
 protected:
  // Writes `accounts` for filter-service, starts it on 127.0.0.1:0, waits for the address it
  // listens on (service_address_) and points the hosts file at it. Call under ASSERT_NO_FATAL_FAILURE.
  void StartService(const char* accounts);
  void PointHostsAt(const std::string& address);

  std::filesystem::path ServiceLog() const { return root() / "service.log"; }
  std::filesystem::path DataFolder() const { return root() / "data"; }

  void WriteSettings(const InstalledGroup& settings = {});
  void SetDword(const std::string& name, std::uint32_t value);
  // A setting as text (numbers in decimal); "<no key>" without the settings key, "<missing>"
  // without the value.
  std::string Setting(const std::string& name);

  // Starts quorin7 (or its test build `program`) with its output in `log` and waits until its
  // start-up is done. When the environment asks for a session program (kSessionProgramVariable
  // is "1", as the GUI tier sets it with QUORIN7_UI=session), quorin7-session (or
  // `session_program`) draws its screen: started with the first control program, its output in
  // session.log, and waited for until it is connected to this one.
  void StartControlProgram(Child& resident, const std::filesystem::path& log,
                           const std::string& program = "quorin7",
                           const std::string& session_program = "quorin7-session");
  // Waits until the quorin7 writing `log` has finished its start-up.
  void WaitForStart(const std::filesystem::path& log);

  // Runs layer-client with a 20 s verdict time-out in front of `args`.
  RunResult Layer(std::vector<std::string> args);

  // Whether a session program draws the control program's screen in this run; its pid (0 without).
  static bool SessionProgramAsked();
  pid_t SessionPid() const { return session_.pid() > 0 ? session_.pid() : 0; }
  std::filesystem::path SessionLog() const { return root() / "session.log"; }

  Child service_;
  std::string service_address_;
  Child session_;  // ended with the fixture
};

// Set to "1": the fixture starts quorin7-session beside the control program.
inline constexpr const char* kSessionProgramVariable = "Q7_TEST_SESSION_PROGRAM";

}  // namespace testing_support
