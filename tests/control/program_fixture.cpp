/*
 * Implements the shared fixture for tests that run programs as real processes. It starts the
 * filtering service and reads the address it listens on from its log. It points the machine's
 * hosts file at that address, writes and reads the group's settings key, and starts the control
 * program and, if asked, the session program. Every wait in these methods polls a log file's text
 * through WaitUntil. The variables StartService sets are read by any program spawned after it.
 */
#include "tests/control/program_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "control/service/data_file_scrambler.h"
#include "control/service/settings_store.h"
#include "framework/automation/automation_endpoint.h"
#include "platform/registry.h"

namespace testing_support {

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so the
// polling loops can call this before a log exists.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The next search starts one character past each hit, so overlaps count: "aa" in "aaa" gives 2.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

void ProgramFixture::StartService(const char* accounts) {
  setenv("QUORIN7_TRACE", "1", 1);
  setenv(framework::kUiAutomationVariable, "1", 1);
  // Rewritten on every call, and passed to the service by path.
  std::ofstream(root() / "accounts.json") << accounts;
  // Port 0 lets the system choose a free port, so the address is known only from the log line
  // matched below.
  service_ = SpawnProgram("filter-service",
                          {"--accounts", (root() / "accounts.json").string(), "--listen", "127.0.0.1:0"},
                          ServiceLog().string());
  ASSERT_TRUE(WaitUntil([&] {
    std::smatch match;
    const std::string log = ReadFile(ServiceLog());
    // \S+ takes the address up to the first whitespace. Each poll reads the log again and uses the
    // first match in it.
    if (!std::regex_search(log, match, std::regex("listening on (\\S+)"))) return false;
    service_address_ = match[1].str();
    return true;
  }));
  PointHostsAt(service_address_);
  // WriteSettings stores this folder's path as PATH, so settings written later point into it.
  std::filesystem::create_directories(DataFolder());
}

void ProgramFixture::PointHostsAt(const std::string& address) {
  // Truncates the hosts file, leaving only this one entry for the service name.
  std::ofstream(root() / "hosts") << "service.halvex.test " << address << "\n";
}

// Creates the settings key if needed. SUFFIX is skipped when empty so tests can see it absent, and
// the saved password goes in only as scrambled text.
void ProgramFixture::WriteSettings(const InstalledGroup& settings) {
  platform::RegistryKey key;
  ASSERT_EQ(key.Create(control::kSettingsKey, platform::KEY_ALL_ACCESS), 0);
  key.SetString("GROUP", settings.group);
  if (!settings.suffix.empty()) key.SetString("SUFFIX", settings.suffix);
  key.SetString("PATH", DataFolder().string());
  key.SetString("LAST_USER", settings.last_user);
  key.SetDword("AUTO", settings.auto_login);
  key.SetString("EUP", control::DataFileScrambler::ScrambleToText(settings.saved_password));
  key.SetDword("SHOW_BLOCKED", settings.show_blocked);
}

void ProgramFixture::SetDword(const std::string& name, std::uint32_t value) {
  platform::RegistryKey key;
  ASSERT_EQ(key.Create(control::kSettingsKey, platform::KEY_ALL_ACCESS), 0);
  key.SetDword(name, value);
}

std::string ProgramFixture::Setting(const std::string& name) {
  platform::RegistryKey key;
  // Text is tried before a number, so a value stored as text is never reported as a number.
  if (key.Open(control::kSettingsKey, platform::KEY_ALL_ACCESS) != 0) return "<no key>";
  std::string text;
  if (key.QueryString(name, text) == 0) return text;
  platform::DWORD number = 0;
  if (key.QueryDword(name, number) == 0) return std::to_string(number);
  return "<missing>";
}

bool ProgramFixture::SessionProgramAsked() {
  const char* asked = std::getenv(kSessionProgramVariable);
  // Only the exact text "1" turns the session program on. An unset variable or any other value
  // leaves it off.
  return asked && std::string(asked) == "1";
}

void ProgramFixture::StartControlProgram(Child& resident, const std::filesystem::path& log,
                                         const std::string& program, const std::string& session_program) {
  // The connection lines are counted before the program starts, so the wait below needs a new line
  // and not one left by an earlier control program in this test.
  const std::size_t connections = CountOf(ReadFile(SessionLog()), "connected to the control program");
  resident = SpawnProgram(program, {}, log.string());
  ASSERT_NO_FATAL_FAILURE(WaitForStart(log));
  if (!SessionProgramAsked()) return;
  // The session program starts only once per fixture. Later control programs reuse it and only
  // wait for its next connection line.
  if (session_.pid() <= 0) session_ = SpawnProgram(session_program, {"--verbose"}, SessionLog().string());
  ASSERT_TRUE(WaitUntil([&] {
    return CountOf(ReadFile(SessionLog()), "connected to the control program") > connections;
  }, std::chrono::seconds(20))) << ReadFile(SessionLog());
}

void ProgramFixture::WaitForStart(const std::filesystem::path& log) {
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).find("started:") != std::string::npos; })) << ReadFile(log);
}

RunResult ProgramFixture::Layer(std::vector<std::string> args) {
  // The time-out, in milliseconds, is put in front of the caller's arguments.
  args.insert(args.begin(), {"--timeout", "20000"});
  return RunProgram("layer-client", args);
}

}  // namespace testing_support
