/*
 * Tests the shell-launch helpers by having them start this same test binary in a child role chosen
 * with --q7-child=. Each role writes what the launched program saw (its arguments, whether it was
 * waited for, the descriptors it inherited, its environment) to a file, and the test polls for
 * that file. Every role writes by rename, so a poll never reads a partial file. ShellOpen passes
 * its target to the command named in the opener variable. ShellRun's parameter string is expected
 * to split into separate arguments by the rules that SplitCommandLine is checked against here.
 */
#include "platform/shell_open.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;

// Resolving /proc/self/exe gives this binary's absolute path, so the launched program is this test
// binary whatever the working directory is.
std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// Writes `lines` to `file` in one step, so that a reader never sees half of it.
void WriteAtomically(const std::string& file, const std::vector<std::string>& lines) {
  {
    // The inner scope flushes and closes the stream before the rename moves the finished file into
    // place.
    std::ofstream out(file + ".part");
    for (const auto& line : lines) out << line << '\n';
  }
  fs::rename(file + ".part", file);
}

std::vector<std::string> ReadLines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Records the arguments it was started with (after the output file), one a line.
static testing_support::ChildRegistration record("record", [](const std::vector<std::string>& args) {
  // An argument that contains a newline would read back as two lines.
  WriteAtomically(args.at(0), {args.begin() + 1, args.end()});
  return 0;
});

// Waits for a gate file to appear, then records that it ran.
static testing_support::ChildRegistration gated("gated", [](const std::vector<std::string>& args) {
  // If the gate never appears within 60 seconds, the child exits 1 without writing, so a caller
  // that blocked until this program ended would find no output.
  if (!testing_support::WaitUntil([&] { return fs::exists(args.at(0)); }, std::chrono::seconds(60)))
    return 1;
  WriteAtomically(args.at(1), {"ran"});
  return 0;
});

// Records what the descriptors above the standard three refer to (its own listing aside).
static testing_support::ChildRegistration descriptors(
    "descriptors", [](const std::vector<std::string>& args) {
      // Listing this directory opens a descriptor whose link points back at the directory itself,
      // which is why entries with that target are dropped; 0, 1 and 2 are skipped by number.
      const fs::path listing = fs::path("/proc") / std::to_string(getpid()) / "fd";
      std::vector<std::string> inherited;
      for (const auto& entry : fs::directory_iterator(listing)) {
        std::error_code ec;
        fs::path target = fs::read_symlink(entry.path(), ec);
        // An entry that disappears or cannot be read between the listing and the readlink sets ec
        // and is skipped.
        if (std::stoi(entry.path().filename().string()) > 2 && !ec && target != listing)
          inherited.push_back(target.string());
      }
      WriteAtomically(args.at(0), inherited);
      return 0;
    });

// Records the values of the variables named after the output file, "-" for one that is not set.
static testing_support::ChildRegistration environment(
    "environment", [](const std::vector<std::string>& args) {
      std::vector<std::string> values;
      for (auto name = args.begin() + 1; name != args.end(); ++name) {
        const char* value = std::getenv(name->c_str());
        // A variable set to an empty value records as an empty line, which differs from the "-" of
        // an unset one.
        values.push_back(value ? value : "-");
      }
      WriteAtomically(args.at(0), values);
      return 0;
    });

class ShellOpenTest : public testing_support::MachineTest {
 protected:
  // Several tests set the opener variable; clearing it here keeps one test's opener from reaching
  // the next.
  ~ShellOpenTest() override { unsetenv("QUORIN7_OPENER"); }

  std::vector<std::string> Recorded(const fs::path& file) {
    // Polls because the launched program runs on its own. A file that never appears fails the
    // test, and reading it then returns an empty list.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return fs::exists(file); }));
    return ReadLines(file);
  }
};

TEST(SplitCommandLine, SplitsLikeAWindowsCommandLine) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  // Quotes group text and are dropped, adjacent pieces join into one word, and a doubled quote
  // inside quotes gives one literal quote. Backslashes are literal unless they precede a quote: 2n
  // backslashes give n and let the quote act, while 2n+1 give n plus a literal quote, so a\\\"b
  // becomes a\"b. Characters such as $, ; and backticks are plain text.
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  lead  trail  ", {"lead", "trail"}},
      {R"("two words" one)", {"two words", "one"}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"("")", {""}},
      {R"(x "" y)", {"x", "", "y"}},
      {R"("unclosed quote)", {"unclosed quote"}},
      {R"("say ""hi""")", {"say \"hi\""}},
      {R"(a\"b)", {"a\"b"}},
      {R"(a\\"b c")", {"a\\b c"}},
      {R"(a\\\"b)", {"a\\\"b"}},
      {R"(C:\Program Files\x)", {"C:\\Program", "Files\\x"}},
      {R"("C:\Program Files\x\\" next)", {"C:\\Program Files\\x\\", "next"}},
      {R"(/uninstall $HOME;rm `x`)", {"/uninstall", "$HOME;rm", "`x`"}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.words) << c.line;
}

TEST_F(ShellOpenTest, OpenerReceivesTheTargetAsOneUninterpretedArgument) {
  fs::path out = root() / "opened";
  fs::path canary = root() / "canary";
  // The opener command is this binary in the record role with its output file, so whatever
  // ShellOpen appends lands in that file, one argument per line.
  setenv("QUORIN7_OPENER", (SelfPath() + " --q7-child=record " + out.string()).c_str(), 1);
  // The URL packs quotes, command substitution, separators, a pipe, backticks, a redirect and a
  // glob. If a shell read it, the touch would create the canary or the URL would arrive split or
  // altered.
  const std::string url = "http://service.halvex.test/help?a=1&b=\"2\" 'x' $(touch " +
                          canary.string() + ");touch " + canary.string() + " | `id` > *";
  // A false result means no error was reported.
  ASSERT_FALSE(platform::ShellOpen(url));
  EXPECT_EQ(Recorded(out), std::vector<std::string>{url});
  EXPECT_FALSE(fs::exists(canary));
}

TEST_F(ShellOpenTest, RunsAProgramWithQuotedParameters) {
  fs::path out = root() / "ran";
  ASSERT_FALSE(platform::ShellRun(
      SelfPath(), "--q7-child=record " + out.string() + R"( "two words" plain "a\"b" "")"));
  EXPECT_EQ(Recorded(out), (std::vector<std::string>{"two words", "plain", "a\"b", ""}));
}

TEST_F(ShellOpenTest, DoesNotWaitForTheProgramAndReapsIt) {
  fs::path gate = root() / "gate";
  fs::path out = root() / "ran";
  // The program cannot finish before the gate exists, which only happens after the call returned.
  ASSERT_FALSE(platform::ShellRun(SelfPath(), "--q7-child=gated " + gate.string() + " " + out.string()));
  std::ofstream(gate).put('x');
  EXPECT_EQ(Recorded(out), std::vector<std::string>{"ran"});

  // Reports whether any process whose parent is this test process is a zombie, read from each
  // /proc/<pid>/stat; entries without a stat file fail the getline and are skipped.
  auto zombie_children = [] {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // The command name sits in parentheses and may itself hold spaces or parentheses, so reading
      // starts after the last ')'. For "812 (a b) Z 77 ...", the substring "Z 77 ..." gives state
      // Z and parent 77.
      std::istringstream fields(line.substr(line.rfind(')') + 2));
      char state = 0;
      pid_t parent = 0;
      fields >> state >> parent;
      if (parent == getpid() && state == 'Z') return true;
    }
    return false;
  };
  // The finished program must not linger as a zombie, which shows that its exit status was
  // collected even though the caller did not wait.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return !zombie_children(); }));
}

TEST_F(ShellOpenTest, ProgramInheritsOnlyTheStandardDescriptors) {
  fs::path out = root() / "fds";
  int leaked = open(root().c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 0);
  auto error = platform::ShellRun(SelfPath(), "--q7-child=descriptors " + out.string());
  // The descriptor is closed only after the call, so it is open while the program starts; the
  // child must still report nothing beyond 0, 1 and 2.
  close(leaked);
  ASSERT_FALSE(error);
  EXPECT_EQ(Recorded(out), std::vector<std::string>{});
}

TEST_F(ShellOpenTest, ProgramsGetTheUsersEnvironmentWithoutThisProgramsOwnSettings) {
  setenv("Q7_TEST_USERS", "user", 1);
  setenv("Q7_TEST_CHOSEN_BY_USER", "user's value", 1);
  // This sets the variable in this process, but as the next checks show, it leaves a variable the
  // user already set unchanged.
  platform::SetEnvironmentForThisProgram("Q7_TEST_OWN", "1");
  platform::SetEnvironmentForThisProgram("Q7_TEST_CHOSEN_BY_USER", "ours");
  EXPECT_STREQ(std::getenv("Q7_TEST_OWN"), "1");
  EXPECT_STREQ(std::getenv("Q7_TEST_CHOSEN_BY_USER"), "user's value");

  fs::path out = root() / "environment";
  ASSERT_FALSE(platform::ShellRun(SelfPath(), "--q7-child=environment " + out.string() +
                                                  " Q7_TEST_USERS Q7_TEST_OWN Q7_TEST_CHOSEN_BY_USER"));
  // The child sees the user's variables with the user's values, but not the one added only through
  // SetEnvironmentForThisProgram.
  EXPECT_EQ(Recorded(out), (std::vector<std::string>{"user", "-", "user's value"}));
}

TEST_F(ShellOpenTest, ReportsWhatCouldNotBeStarted) {
  fs::path not_executable = root() / "data.txt";
  // A script with a shebang but no execute bit exists, so starting it must fail with
  // permission_denied rather than not-found.
  std::ofstream(not_executable) << "#!/bin/sh\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_EQ(platform::ShellRun((root() / "missing").string(), ""), std::errc::no_such_file_or_directory);
  // A bare name that names no program reports the same error as a missing path.
  EXPECT_EQ(platform::ShellRun("q7-no-such-program", "x"), std::errc::no_such_file_or_directory);
  EXPECT_EQ(platform::ShellRun(not_executable.string(), ""), std::errc::permission_denied);
  EXPECT_EQ(platform::ShellRun("", ""), std::errc::invalid_argument);

  // With the opener pointing at a missing file, ShellOpen reports the start failure.
  setenv("QUORIN7_OPENER", (root() / "no-opener").c_str(), 1);
  EXPECT_EQ(platform::ShellOpen("http://service.halvex.test/"), std::errc::no_such_file_or_directory);
}

TEST_F(ShellOpenTest, RefusesTargetsTheOpenerWouldMisread) {
  fs::path out = root() / "opened";
  setenv("QUORIN7_OPENER", (SelfPath() + " --q7-child=record " + out.string()).c_str(), 1);
  // An empty target and one starting with '-' are refused before anything starts, since the opener
  // could read the latter as an option.
  EXPECT_EQ(platform::ShellOpen(""), std::errc::invalid_argument);
  EXPECT_EQ(platform::ShellOpen("--help"), std::errc::invalid_argument);
}

}  // namespace
