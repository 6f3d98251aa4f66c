// regtool run as a command, on the test's private machine root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

using namespace platform;
using testing::HasSubstr;
using testing_support::RunProgram;

namespace {

// Runs regtool as a separate program and compares its exit code and full output exactly; on a
// wrong exit code the output is printed to help diagnose it.
class Regtool : public testing_support::MachineTest {
 protected:
  static testing_support::RunResult Run(const std::vector<std::string>& args) {
    return RunProgram("regtool", args);
  }
  static void ExpectRun(const std::vector<std::string>& args, int exit_code,
                        const std::string& output) {
    auto result = Run(args);
    EXPECT_EQ(result.exit_code, exit_code) << result.output;
    EXPECT_EQ(result.output, output);
  }
};

// Key path shared by the tests below; some write it with regtool and read it back through
// RegistryKey.
const std::string kKey = "Software\\Orbenix\\WardlaneWin";

// Each case writes "Value" with regtool, reads it back through a differently cased path and name,
// then checks the stored type and size directly. --size sets the stored byte count: "abc" with 10
// is padded, while "abcdef" with 6 drops the terminator but still prints whole. --dword takes hex,
// and -1 wraps to 4294967295.
TEST_F(Regtool, SetThenGetEachKind) {
  struct Case {
    std::vector<std::string> set;
    std::string printed;
    DWORD type;
    DWORD size;
  };
  const Case cases[] = {
      {{"--sz", "acme"}, "acme\n", REG_SZ, 5},
      {{"--sz", "abc", "--size", "10"}, "abc\n", REG_SZ, 10},
      {{"--sz", "abcdef", "--size", "6"}, "abcdef\n", REG_SZ, 6},
      {{"--sz", ""}, "\n", REG_SZ, 1},
      {{"--dword", "42"}, "42\n", REG_DWORD, 4},
      {{"--dword", "0x10"}, "16\n", REG_DWORD, 4},
      {{"--dword", "-1"}, "4294967295\n", REG_DWORD, 4},
      {{"--dword", "258", "--size", "2"}, "02 01\n", REG_DWORD, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    std::vector<std::string> args{"set", kKey, "Value"};
    args.insert(args.end(), c.set.begin(), c.set.end());
    ExpectRun(args, 0, "");
    ExpectRun({"get", "SOFTWARE\\orbenix\\wardlanewin", "value"}, 0, c.printed);

    RegistryKey key;
    ASSERT_EQ(key.Open(kKey, KEY_READ), ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    ASSERT_EQ(key.QueryValue("Value", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
  }
}

// A named get prints REG_BINARY as lowercase hex bytes separated by spaces. Without a name every
// value is printed as "name = value", sorted without regard to case, with the empty name shown as
// "(default)".
TEST_F(Regtool, GetPrintsOtherTypesAsHexAndAllValuesWithoutAName) {
  RegistryKey key;
  ASSERT_EQ(key.Create(kKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
  const std::uint8_t bytes[] = {0x01, 0xab, 0x00, 0xff};
  ASSERT_EQ(key.SetValue("Blob", REG_BINARY, bytes, sizeof bytes), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("GROUP", "acme"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword("SHOW_TRAY", 1), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("", "default"), ERROR_SUCCESS);

  ExpectRun({"get", kKey, "blob"}, 0, "01 ab 00 ff\n");
  ExpectRun({"get", kKey}, 0,
            "(default) = default\nBlob = 01 ab 00 ff\nGROUP = acme\nSHOW_TRAY = 1\n");
}

// list prints subkeys first with a trailing separator, then values with type and stored size. GPW
// is 4 bytes because --size 4 dropped its terminator.
TEST_F(Regtool, ListShowsSubkeysAndValuesWithTypeAndSize) {
  ExpectRun({"set", kKey, "GPW", "--sz", "ABCD", "--size", "4"}, 0, "");
  ExpectRun({"set", kKey, "DIAL", "--dword", "2"}, 0, "");
  ExpectRun({"set", kKey + "\\Sub", "X", "--dword", "1"}, 0, "");
  ExpectRun({"list", kKey}, 0, "Sub\\\nDIAL  REG_DWORD  4\nGPW  REG_SZ  4\n");
}

// tree echoes the path as typed ("a"), indents two spaces per level, and shows each value's type
// and printed form. With no path it starts at "HKEY_LOCAL_MACHINE".
TEST_F(Regtool, TreePrintsNestedKeys) {
  ExpectRun({"set", "A\\B", "V", "--sz", "x"}, 0, "");
  ExpectRun({"set", "A\\C", "N", "--dword", "3"}, 0, "");
  ExpectRun({"tree", "a"}, 0, "a\\\n  B\\\n    V (REG_SZ) = x\n  C\\\n    N (REG_DWORD) = 3\n");
  auto whole = Run({"tree"});
  EXPECT_EQ(whole.exit_code, 0);
  EXPECT_THAT(whole.output, HasSubstr("HKEY_LOCAL_MACHINE\\\n  A\\\n    B\\\n"));
}

// A missing value exits 1. Deleting a key that still has subkeys exits 3 with a message mentioning
// "subkeys", and works once the child key is gone.
TEST_F(Regtool, DeleteValuesAndKeys) {
  ExpectRun({"set", kKey, "AUTO", "--dword", "1"}, 0, "");
  ExpectRun({"delete", kKey, "auto"}, 0, "");
  EXPECT_EQ(Run({"get", kKey, "AUTO"}).exit_code, 1);
  EXPECT_EQ(Run({"delete", kKey, "AUTO"}).exit_code, 1);

  auto refused = Run({"delete", "Software\\Orbenix"});
  EXPECT_EQ(refused.exit_code, 3) << "a key with subkeys stays";
  EXPECT_THAT(refused.output, HasSubstr("subkeys"));
  ExpectRun({"delete", kKey}, 0, "");
  ExpectRun({"delete", "Software\\Orbenix"}, 0, "");
  EXPECT_EQ(Run({"list", "Software\\Orbenix"}).exit_code, 1);
}

// Every command that names a missing key or value exits 1 and says "not found".
TEST_F(Regtool, MissingKeysAndValuesExitWithOne) {
  ExpectRun({"set", kKey, "GROUP", "--sz", "acme"}, 0, "");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"get", "Software\\Missing"},
                                               {"get", kKey, "NOPE"},
                                               {"list", "Software\\Missing"},
                                               {"tree", "Software\\Missing"},
                                               {"delete", "Software\\Missing"},
                                               {"delete", "Software\\Missing", "V"}}) {
    auto result = Run(args);
    EXPECT_EQ(result.exit_code, 1) << args[0] << " " << args[1];
    EXPECT_THAT(result.output, HasSubstr("not found"));
  }
}

// Usage errors exit 2 with a "regtool: " prefix. They include 4294967296, one past the largest
// DWORD, and a size of -1. Opening "K" afterwards shows that none of them wrote anything.
TEST_F(Regtool, BadUsageExitsWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"get"},
      {"get", "K", "V", "extra"},
      {"set", "K", "V"},
      {"set", "K", "V", "--sz", "a", "--dword", "1"},
      {"set", "K", "--sz", "a"},
      {"set", "K", "V", "--dword", "twelve"},
      {"set", "K", "V", "--dword", "4294967296"},
      {"set", "K", "V", "--sz", "a", "--size", "-1"},
      {"set", "K", "V", "--sz", "a", "--size", "4294967295"},  // would take 4 GiB of memory
      {"set", "K", "V", "--sz"},
      {"get", "K", "--dword", "1"},
      {"list"},
      {"delete", ""},
      {"--bogus", "list", "K"},
  };
  for (const auto& args : cases) {
    auto result = Run(args);
    EXPECT_EQ(result.exit_code, 2) << testing::PrintToString(args) << result.output;
    EXPECT_THAT(result.output, HasSubstr("regtool: "));
  }
  RegistryKey key;
  EXPECT_EQ(key.Open("K", KEY_READ), ERROR_FILE_NOT_FOUND) << "bad usage changes nothing";
}

// --machine may come before or after the command and overrides the root that the TempMachine named
// "elsewhere" now points to; without it, "get" looks in that other root and exits 1.
TEST_F(Regtool, HelpAndMachineOption) {
  auto help = Run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.output, HasSubstr("usage: regtool"));

  testing_support::TempMachine elsewhere;  // now QUORIN7_MACHINE points elsewhere
  ExpectRun({"--machine", root().string(), "set", "K", "V", "--sz", "here"}, 0, "");
  ExpectRun({"get", "K", "V", "--machine", root().string()}, 0, "here\n");
  EXPECT_EQ(Run({"get", "K", "V"}).exit_code, 1);
}

}  // namespace
