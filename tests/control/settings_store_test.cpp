/*
 * Tests SettingsStore against the registry key kSettingsKey inside the fixture's temporary machine
 * root. The fixture's helpers write raw values through RegistryKey and read back the raw type and
 * bytes. That lets each test check two things: what Read parses, including per-value fallbacks for
 * missing, mistyped, mis-sized or over-long data, and the exact type and bytes each save method
 * writes. ReadSettings builds a fresh store for every read, so a result reflects only what is
 * stored. The last test covers a shared root, where the user's hive is read first and receives the
 * program's writes.
 */
#include "control/service/settings_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "control/service/data_file_scrambler.h"
#include "control/service/data_folder.h"
#include "platform/registry.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace control;
using platform::DWORD;
using platform::RegistryKey;

// Raw registry contents: REG_NONE and no bytes until a value has been read.
struct Stored {
  DWORD type = platform::REG_NONE;
  std::vector<std::uint8_t> data;
};

class SettingsStoreTest : public testing_support::MachineTest {
 protected:
  static RegistryKey CreateKey() {
    RegistryKey key;
    EXPECT_EQ(key.Create(kSettingsKey, platform::KEY_ALL_ACCESS), platform::ERROR_SUCCESS);
    return key;
  }
  static bool KeyExists() {
    RegistryKey key;
    return key.Open(kSettingsKey, platform::KEY_READ) == platform::ERROR_SUCCESS;
  }
  // The value as stored, through the registry's own interface.
  static std::optional<Stored> Value(std::string_view name) {
    RegistryKey key;
    if (key.Open(kSettingsKey, platform::KEY_READ) != platform::ERROR_SUCCESS) return std::nullopt;
    DWORD size = 0;
    Stored stored;
    if (key.QueryValue(name, &stored.type, nullptr, &size) != platform::ERROR_SUCCESS)
      return std::nullopt;
    stored.data.resize(size);
    key.QueryValue(name, nullptr, stored.data.data(), &size);
    return stored;
  }
  // REG_SZ bytes with a terminating zero unless with_zero is false, which is how GPW is expected.
  static Stored Text(std::string_view text, bool with_zero = true) {
    Stored stored{platform::REG_SZ, {text.begin(), text.end()}};
    if (with_zero) stored.data.push_back(0);
    return stored;
  }
  // Little-endian bytes: 0x01020304 gives 04 03 02 01.
  static Stored Dword(std::uint32_t value) {
    return {platform::REG_DWORD,
            {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
             std::uint8_t(value >> 24)}};
  }
  static Settings ReadSettings() {
    SettingsStore store;
    store.Read();
    return store.values();
  }
};

// Equality and PrintTo let EXPECT_EQ compare optional<Stored> values and print them on failure.
bool operator==(const Stored& a, const Stored& b) { return a.type == b.type && a.data == b.data; }

void PrintTo(const Stored& s, std::ostream* os) {
  *os << "type " << s.type << " bytes " << ::testing::PrintToString(s.data);
}

// Reading without a key must neither create the key nor make a GUID.
TEST_F(SettingsStoreTest, NoKeyLeavesTheDefaultsAndMakesNoGuid) {
  const Settings s = ReadSettings();
  EXPECT_TRUE(s.no_group);
  EXPECT_EQ(s.group, "");
  EXPECT_EQ(s.show_tray, 1);
  EXPECT_EQ(s.show_blocked, 1);
  EXPECT_EQ(s.show_taskbar, 0);
  EXPECT_EQ(s.dial, kDialNever);
  EXPECT_EQ(s.auto_login, 0);
  EXPECT_EQ(s.guid, "");
  EXPECT_FALSE(KeyExists());
}

TEST_F(SettingsStoreTest, EveryValueIsRead) {
  RegistryKey key = CreateKey();
  key.SetString("GROUP", "acme");
  key.SetString("MAINTENANCE_REPAIR", "/opt/q7/setup repair");
  key.SetString("PATH", "/var/q7");
  key.SetString("LAST_USER", "kim");
  key.SetString("GUID", "{01234567-89AB-cdef-0123-456789ABCDEF}");
  key.SetDword("SHOW_TRAY", 0);
  key.SetDword("DEBUG", 1);
  key.SetString("DEBUG_PATH", "/tmp/q7.log");
  key.SetDword("SHOW_BLOCKED", 0);
  key.SetDword("SHOW_TASKBAR", 1);
  key.SetDword("DIAL", 2);
  key.SetDword("AUTO", 1);
  key.SetString("EUP", DataFileScrambler::ScrambleToText("s3cret"));
  key.SetString("SUFFIX", "-home");

  const Settings s = ReadSettings();
  EXPECT_FALSE(s.no_group);
  EXPECT_EQ(s.group, "acme");
  EXPECT_EQ(s.maintenance_command, "/opt/q7/setup repair");
  // PATH gains a backslash on reading.
  EXPECT_EQ(s.data_folder, "/var/q7\\");
  EXPECT_EQ(s.last_user, "kim");
  EXPECT_EQ(s.guid, "{01234567-89AB-cdef-0123-456789ABCDEF}");
  EXPECT_EQ(s.show_tray, 0);
  EXPECT_EQ(s.debug, 1);
  EXPECT_EQ(s.debug_path, "/tmp/q7.log");
  EXPECT_TRUE(s.DebugTraceOn());
  EXPECT_EQ(s.show_blocked, 0);
  EXPECT_EQ(s.show_taskbar, 1);
  EXPECT_EQ(s.dial, kDialAuto);
  EXPECT_EQ(s.auto_login, 1);
  EXPECT_EQ(s.saved_password, "s3cret");
  EXPECT_EQ(s.suffix, "-home");
}

TEST_F(SettingsStoreTest, EachValueFallsBackOnItsOwnDefault) {
  RegistryKey key = CreateKey();
  key.SetString("GROUP", "");
  key.SetString("LAST_USER", "kim");
  key.SetDword("DEBUG", 1);
  // A string where a DWORD belongs falls back to the default, 1.
  key.SetString("SHOW_TRAY", "0");                          // not a number
  // Five bytes of REG_DWORD are not a DWORD, so SHOW_BLOCKED reads as 1 as well.
  key.SetValue("SHOW_BLOCKED", platform::REG_DWORD, "\0\0\0\0\0", 5);  // not 4 bytes
  const Settings s = ReadSettings();
  EXPECT_TRUE(s.no_group) << "an empty group is no group";
  EXPECT_EQ(s.last_user, "kim") << "remembered without EUP";
  EXPECT_EQ(s.saved_password, "");
  EXPECT_FALSE(s.DebugTraceOn()) << "DEBUG without DEBUG_PATH";
  EXPECT_EQ(s.show_tray, 1);
  EXPECT_EQ(s.show_blocked, 1);
}

// The read buffer holds 260 bytes: 259 characters plus the zero fit, but 260 characters need 261
// bytes and read as empty.
TEST_F(SettingsStoreTest, TextsLongerThanTheBufferAreUnreadable) {
  const struct {
    const char* what;
    std::string stored;
    std::string read;
  } cases[] = {
      {"259 characters and the zero fill 260 bytes", std::string(259, 'a'), std::string(259, 'a')},
      {"260 characters do not fit", std::string(260, 'a'), ""},
  };
  for (const auto& c : cases) {
    CreateKey().SetString("LAST_USER", c.stored);
    EXPECT_EQ(ReadSettings().last_user, c.read) << c.what;
  }
}

// Only 0, 1 and 2 are kept; 3 and 0xFFFFFFFF both read as 0.
TEST_F(SettingsStoreTest, DialOutsideItsRangeReadsAsNever) {
  const struct {
    std::uint32_t stored;
    std::int32_t read;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {0xFFFFFFFF, 0}};
  for (const auto& c : cases) {
    CreateKey().SetDword("DIAL", c.stored);
    EXPECT_EQ(ReadSettings().dial, c.read) << c.stored;
  }
}

// The backslash is added even after a trailing slash, and an empty PATH stays empty. DataFilePath
// still yields the group file once the path is normalized.
TEST_F(SettingsStoreTest, DataFolderAlwaysEndsWithABackslash) {
  const struct {
    std::string stored;
    std::string folder;
    std::string group_file;
  } cases[] = {
      {"/var/q7", "/var/q7\\", "/var/q7/group.hsh"},
      {"/var/q7\\", "/var/q7\\", "/var/q7/group.hsh"},
      {"/var/q7/", "/var/q7/\\", "/var/q7/group.hsh"},
      {"", "", "group.hsh"},
  };
  for (const auto& c : cases) {
    CreateKey().SetString("PATH", c.stored);
    const std::string folder = ReadSettings().data_folder;
    EXPECT_EQ(folder, c.folder) << c.stored;
    EXPECT_EQ(DataFilePath(folder, "group.hsh").lexically_normal(), c.group_file) << c.stored;
  }
}

TEST_F(SettingsStoreTest, MissingGuidIsMadeOnceAndWrittenAtOnce) {
  CreateKey().SetString("GROUP", "acme");
  const std::string guid = ReadSettings().guid;
  // The third group is lowercase while the others are uppercase.
  EXPECT_THAT(guid, ::testing::MatchesRegex(
                        "\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}"));
  // The GUID is written as REG_SZ with a zero during the very read that made it.
  EXPECT_EQ(Value("GUID"), Text(guid));
  EXPECT_EQ(ReadSettings().guid, guid) << "the next start reads the same text";
}

// At 39 characters the text is too long, and a fresh 38-character GUID replaces it instead of a
// truncated copy.
TEST_F(SettingsStoreTest, OverLongGuidIsReplaced) {
  const std::string too_long = "{01234567-89AB-cdef-0123-456789ABCDEF}x";
  CreateKey().SetString("GUID", too_long);
  const std::string guid = ReadSettings().guid;
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_NE(guid, too_long.substr(0, 38));
  EXPECT_EQ(Value("GUID"), Text(guid));
}

TEST_F(SettingsStoreTest, WritesStoreExactTypesAndSizes) {
  CreateKey();
  SettingsStore store;
  store.values().show_blocked = 0;
  store.values().show_tray = 1;
  store.values().show_taskbar = 1;
  store.values().dial = kDialPrompt;
  store.values().last_user = "kim";
  store.values().saved_password = "pw";
  ASSERT_TRUE(store.SaveDisplayOptions());
  ASSERT_TRUE(store.SaveLastUser());
  ASSERT_TRUE(store.SetAutoLogin(true));
  // SaveGroupPassword is static and stores the scrambled text it is given.
  ASSERT_TRUE(SettingsStore::SaveGroupPassword(DataFileScrambler::ScrambleToText("grp")));

  EXPECT_EQ(Value("SHOW_BLOCKED"), Dword(0));
  EXPECT_EQ(Value("SHOW_TRAY"), Dword(1));
  EXPECT_EQ(Value("SHOW_TASKBAR"), Dword(1));
  EXPECT_EQ(Value("DIAL"), Dword(1));
  EXPECT_EQ(Value("LAST_USER"), Text("kim"));
  EXPECT_EQ(Value("AUTO"), Dword(1));
  EXPECT_EQ(Value("EUP"), Text(DataFileScrambler::ScrambleToText("pw")));
  EXPECT_EQ(Value("GPW"), Text(DataFileScrambler::ScrambleToText("grp"), false))
      << "GPW is stored without a terminating zero";

  const Settings read = ReadSettings();
  EXPECT_EQ(read.saved_password, "pw");
  EXPECT_EQ(read.auto_login, 1);

  // Turning auto-login off also clears the saved password and writes an empty EUP.
  ASSERT_TRUE(store.SetAutoLogin(false));
  EXPECT_EQ(store.values().saved_password, "");
  EXPECT_EQ(Value("AUTO"), Dword(0));
  EXPECT_EQ(Value("EUP"), Text(""));
}

// Without the key every save fails and creates no key.
TEST_F(SettingsStoreTest, WritesWithoutTheKeyFailAndCreateNothing) {
  SettingsStore store;
  store.values().saved_password = "pw";
  EXPECT_FALSE(store.SaveDisplayOptions());
  EXPECT_FALSE(store.SaveLastUser());
  EXPECT_FALSE(store.SetAutoLogin(true));
  EXPECT_FALSE(SettingsStore::SaveGroupPassword("AB"));
  EXPECT_FALSE(KeyExists());
  // SetAutoLogin(true) sets auto_login in memory even though the write failed.
  EXPECT_EQ(store.values().auto_login, 1) << "the in-memory value stays as set";
}

}  // namespace

namespace {

// In a shared machine root (the installed package's: others may enter it, its owner alone writes
// it) every user's control program keeps the values it writes in the user's own hive, reads them
// from there before the machine's, and takes the machine's settings from the machine alone.
TEST_F(SettingsStoreTest, InASharedRootTheValuesTheProgramWritesAreTheUsers) {
  // Mode 0755 makes the root shared: others may enter it and only its owner writes it.
  std::filesystem::permissions(root(), std::filesystem::perms(0755));
  testing_support::ScopedEnvironment environment;
  // XDG_STATE_HOME points under the test root for this test.
  environment.Set("XDG_STATE_HOME", (root() / "state").c_str());
  {
    RegistryKey machine = CreateKey();
    machine.SetString("GROUP", "family");
    machine.SetString("LAST_USER", "ann");
    machine.SetDword("SHOW_TRAY", 0);
    machine.SetDword("SHOW_BLOCKED", 0);
    RegistryKey own;
    ASSERT_EQ(own.Create(platform::Hive::kCurrentUser, kSettingsKey, platform::KEY_ALL_ACCESS), platform::ERROR_SUCCESS);
    // The user's GROUP is ignored; group is read from the machine key only.
    own.SetString("GROUP", "unfiltered");  // planted: the group is the machine's alone
    own.SetDword("SHOW_BLOCKED", 1);
  }
  SettingsStore store;
  store.Read();
  EXPECT_EQ(store.values().group, "family");
  EXPECT_EQ(store.values().last_user, "ann") << "the machine's value is the default";
  EXPECT_EQ(store.values().show_tray, 0);
  EXPECT_EQ(store.values().show_blocked, 1) << "the user's own value comes first";
  const std::string guid = store.values().guid;
  EXPECT_FALSE(guid.empty());

  store.values().last_user = "bob";
  store.values().show_tray = 1;
  store.values().saved_password = "bobpw";
  EXPECT_TRUE(store.SaveLastUser());
  EXPECT_TRUE(store.SaveDisplayOptions());
  EXPECT_TRUE(store.SetAutoLogin(true));
  EXPECT_TRUE(SettingsStore::SaveGroupPassword("ABCD"));

  // The machine key keeps its values; the program's writes go to the user's hive.
  EXPECT_EQ(Value("LAST_USER"), Text("ann")) << "the machine's settings are not written";
  EXPECT_EQ(Value("SHOW_TRAY"), Dword(0));
  // None of these values reach the machine key.
  for (const char* name : {"GUID", "AUTO", "EUP", "GPW"}) EXPECT_FALSE(Value(name)) << name;

  const Settings again = ReadSettings();
  EXPECT_EQ(again.last_user, "bob");
  EXPECT_EQ(again.show_tray, 1);
  EXPECT_EQ(again.auto_login, 1);
  EXPECT_EQ(again.saved_password, "bobpw");
  // The GUID made on the first read was kept in the user's hive and is read back unchanged.
  EXPECT_EQ(again.guid, guid) << "the identifier made once is kept";
}

}  // namespace
