/*
 * Checks the RegistryKey API against the registry database under the fixture's machine root. The
 * areas covered are key-name case folding and first spelling, path validation, byte-exact values
 * and size reporting, enumeration order, delete rules, handles to deleted keys, access masks,
 * last-write times, file modes, and recovery from removed or corrupt files. The fixture helpers
 * turn failed calls into non-fatal test failures, so each test reads as a sequence of status
 * checks. Child-process bodies are registered by name in static objects and started with
 * SpawnChild, which is how the multiprocess tests reach them.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

using namespace platform;

namespace {

// Fixture whose helpers wrap RegistryKey calls in EXPECT checks; tests reach the machine root that
// MachineTest provides through root().
class Registry : public testing_support::MachineTest {
 protected:
  // Creates or opens the key and returns the handle even if Create failed, recording the path in
  // the failure message; many tests drop the result and call this only so the key exists.
  RegistryKey CreateKey(const std::string& path, REGSAM access = KEY_ALL_ACCESS) {
    RegistryKey key;
    EXPECT_EQ(key.Create(path, access), ERROR_SUCCESS) << path;
    return key;
  }

  // Walks EnumKey from index 0 until ERROR_NO_MORE_ITEMS; any other status is recorded and ends
  // the walk with the names gathered so far.
  static std::vector<std::string> Subkeys(const RegistryKey& key) {
    std::vector<std::string> names;
    // Room for the longest legal name plus its terminating zero.
    char name[kMaxKeyNameLength + 1];
    for (DWORD index = 0;; ++index) {
      // Reset on every pass because EnumKey overwrites it with the name's length, which then
      // bounds the string copied below.
      DWORD size = sizeof name;
      LSTATUS status = key.EnumKey(index, name, &size);
      if (status == ERROR_NO_MORE_ITEMS) return names;
      EXPECT_EQ(status, ERROR_SUCCESS);
      if (status != ERROR_SUCCESS) return names;
      names.emplace_back(name, size);
    }
  }

  // Same walk as Subkeys but over values; one RegistryValue is reused and only its name is kept.
  static std::vector<std::string> ValueNames(const RegistryKey& key) {
    std::vector<std::string> names;
    RegistryValue value;
    for (DWORD index = 0;; ++index) {
      LSTATUS status = key.EnumValue(index, value);
      if (status == ERROR_NO_MORE_ITEMS) return names;
      EXPECT_EQ(status, ERROR_SUCCESS);
      if (status != ERROR_SUCCESS) return names;
      names.push_back(value.name);
    }
  }

  // Returns a zero time if the query fails, after recording the failure.
  static RegistryTime LastWrite(const RegistryKey& key) {
    RegistryTime time{};
    EXPECT_EQ(key.LastWriteTime(time), ERROR_SUCCESS);
    return time;
  }
};

// Opening folds only ASCII letters; a trailing separator still opens the key. A name that merely
// extends an existing one, or only the last component of a path, does not match.
TEST_F(Registry, KeyNamesFoldAsciiCaseOnly) {
  struct Case {
    const char* created;
    const char* opened;
    LSTATUS expected;
  };
  const Case cases[] = {
      {"Software\\Orbenix\\WardlaneWin", "SOFTWARE\\ORBENIX\\WARDLANEWIN", ERROR_SUCCESS},
      {"SOFTWARE\\WinSock2\\Kinfold", "software\\winsock2\\kinfold", ERROR_SUCCESS},
      {"Mixed\\CaSe", "mIXED\\cAsE\\", ERROR_SUCCESS},  // a trailing "\" is tolerated
      {"Caf\xC9", "caf\xE9", ERROR_FILE_NOT_FOUND},     // no folding beyond ASCII
      {"Software\\Orbenix", "Software\\Orbenix2", ERROR_FILE_NOT_FOUND},
      {"Software\\Orbenix", "Orbenix", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // Creating an existing key just opens it, so the cases that share a prefix reuse the same
    // keys.
    CreateKey(c.created);
    RegistryKey key;
    EXPECT_EQ(key.Open(c.opened, KEY_READ), c.expected) << c.created << " / " << c.opened;
  }
}

// A later write that differs only in case reuses the entry: the name keeps its first spelling
// ("Software", "Orbenix", "Group"), while the data takes the last write ("second").
TEST_F(Registry, FirstSpellingIsKeptForKeysAndValues) {
  CreateKey("Software\\Orbenix");
  RegistryKey deeper = CreateKey("SOFTWARE\\ORBENIX\\WardlaneWin");
  ASSERT_EQ(deeper.SetString("Group", "first"), ERROR_SUCCESS);
  ASSERT_EQ(deeper.SetString("GROUP", "second"), ERROR_SUCCESS);

  RegistryKey root;
  // An empty path opens the hive's root, which is how the top-level keys are listed.
  ASSERT_EQ(root.Open("", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(Subkeys(root), std::vector<std::string>{"Software"});
  RegistryKey software;
  ASSERT_EQ(software.Open("software", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(Subkeys(software), std::vector<std::string>{"Orbenix"});

  EXPECT_EQ(ValueNames(deeper), std::vector<std::string>{"Group"});
  std::string text;
  ASSERT_EQ(deeper.QueryString("group", text), ERROR_SUCCESS);
  EXPECT_EQ(text, "second");
}

// The disposition tells a new key from an existing one; creating "A\B\C" also makes "A" and "B",
// so a later Create of "A\B" only opens it.
TEST_F(Registry, CreateReportsDispositionAndMakesIntermediateKeys) {
  RegistryKey key;
  DWORD disposition = 0;
  ASSERT_EQ(key.Create("A\\B\\C", KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(key.Create("a\\b\\c", KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  ASSERT_EQ(key.Create("A\\B", KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  RegistryKey child;
  // Created relative to the open handle, which now refers to "A\B", so the child's full path is
  // "A\B\D".
  ASSERT_EQ(child.Create(key, "D", KEY_READ, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  EXPECT_EQ(child.Open("A\\B\\D", KEY_READ), ERROR_SUCCESS);
}

// Each bad path fails and leaves the handle closed. The cases are a leading separator, an empty
// component, a component one byte over the limit and an embedded NUL, which is kept by building
// the string with an explicit length of 8.
TEST_F(Registry, BadPathsAreRefusedAndCreateNothing) {
  struct Case {
    std::string path;
    LSTATUS expected;
  };
  const Case cases[] = {
      {"\\Leading", ERROR_BAD_PATHNAME},
      {"Double\\\\Separator", ERROR_BAD_PATHNAME},
      {"Ok\\" + std::string(kMaxKeyNameLength + 1, 'x'), ERROR_INVALID_PARAMETER},
      {std::string("Nul\0Byte", 8), ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    RegistryKey key;
    EXPECT_EQ(key.Create(c.path, KEY_ALL_ACCESS), c.expected) << c.path;
    EXPECT_FALSE(key.IsOpen());
  }
  RegistryKey root;
  ASSERT_EQ(root.Open("", KEY_READ), ERROR_SUCCESS);
  // The over-long case has a valid first component "Ok"; an empty root shows that validation
  // happens before any key is made.
  EXPECT_TRUE(Subkeys(root).empty()) << "a refused path leaves no partial keys behind";

  RegistryKey longest;
  // A single component of exactly kMaxKeyNameLength bytes is the boundary that is still accepted.
  EXPECT_EQ(longest.Create(std::string(kMaxKeyNameLength, 'y'), KEY_READ), ERROR_SUCCESS);
}

TEST_F(Registry, OpenMissingKeyFails) {
  RegistryKey key;
  EXPECT_EQ(key.Open("Software\\Nowhere", KEY_READ), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(key.IsOpen());
  RegistryKey closed;
  // Opening relative to a handle that was never opened reports ERROR_INVALID_HANDLE instead of
  // falling back to the root.
  EXPECT_EQ(key.Open(closed, "x", KEY_READ), ERROR_INVALID_HANDLE);
}

// SetValue stores exactly the given bytes: no terminator is added or trimmed, and an unknown type
// number is kept as is. QueryString stops at the first zero byte or the end of the data, whichever
// comes first.
TEST_F(Registry, ValuesKeepTypeBytesAndSizeExactly) {
  struct Case {
    const char* name;
    DWORD type;
    std::vector<std::uint8_t> bytes;
    const char* text;  // what QueryString yields, or null for a non-text type
  };
  const Case cases[] = {
      {"Counted", REG_SZ, {'a', 'b', 'c', 0}, "abc"},
      {"NoTerminator", REG_SZ, {'a', 'b', 'c'}, "abc"},
      {"Padded", REG_SZ, {'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0}, "abc"},
      {"TrailingGarbage", REG_SZ, {'a', 'b', 'c', 0, 'x', 'y'}, "abc"},
      {"Empty", REG_SZ, {}, ""},
      {"Number", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, nullptr},
      {"OddType", 0x4321, {1, 2, 3}, nullptr},
  };
  RegistryKey key = CreateKey("Software\\Values");
  for (const auto& c : cases) {
    ASSERT_EQ(key.SetValue(c.name, c.type, c.bytes.data(), static_cast<DWORD>(c.bytes.size())),
              ERROR_SUCCESS);
  }
  RegistryKey reader;
  ASSERT_EQ(reader.Open("Software\\Values", KEY_READ), ERROR_SUCCESS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD type = 0;
    // Only the first size bytes are compared, so this checks that QueryValue reports exactly the
    // stored length, not the buffer's 64.
    std::vector<std::uint8_t> buffer(64, 0xEE);
    DWORD size = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(reader.QueryValue(c.name, &type, buffer.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(size, c.bytes.size());
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + size), c.bytes);
    std::string text;
    // Only REG_SZ yields text; REG_DWORD and the unknown type both give ERROR_UNSUPPORTED_TYPE.
    EXPECT_EQ(reader.QueryString(c.name, text), c.text ? ERROR_SUCCESS : ERROR_UNSUPPORTED_TYPE);
    if (c.text) {
      EXPECT_EQ(text, c.text);
    }
  }
  DWORD number = 0;
  // The lowercase name finds "Number", and bytes 78 56 34 12 read back as 0x12345678, low byte
  // first.
  ASSERT_EQ(reader.QueryDword("number", number), ERROR_SUCCESS);
  EXPECT_EQ(number, 0x12345678u);
}

// QueryDword needs type REG_DWORD (else ERROR_UNSUPPORTED_TYPE) and exactly four bytes; the
// two-byte "Short" gives ERROR_INVALID_DATA.
TEST_F(Registry, ConvenienceWritersAndTheirTypeChecks) {
  RegistryKey key = CreateKey("Software\\Conv");
  ASSERT_EQ(key.SetString("Text", "hello"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword("Flag", 7), ERROR_SUCCESS);
  const std::uint8_t two[] = {1, 0};
  ASSERT_EQ(key.SetValue("Short", REG_DWORD, two, sizeof two), ERROR_SUCCESS);

  DWORD type = 0;
  DWORD size = 0;
  // A null data pointer with a size pointer returns only the type and the stored size.
  ASSERT_EQ(key.QueryValue("Text", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // SetString counts the terminating zero: "hello" is 5 characters plus 1, so 6 bytes.
  EXPECT_EQ(size, 6u) << "length + 1";

  DWORD value = 0;
  EXPECT_EQ(key.QueryDword("Flag", value), ERROR_SUCCESS);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(key.QueryDword("Text", value), ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(key.QueryDword("Short", value), ERROR_INVALID_DATA);
  EXPECT_EQ(key.QueryDword("Missing", value), ERROR_FILE_NOT_FOUND);
  std::string text;
  EXPECT_EQ(key.QueryString("Flag", text), ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(key.QueryString("Missing", text), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, QuerySizeAndMoreData) {
  RegistryKey key = CreateKey("Software\\Sizes");
  const char stored[] = "0123456789";  // 11 bytes with the zero
  ASSERT_EQ(key.SetValue("V", REG_SZ, stored, sizeof stored), ERROR_SUCCESS);

  DWORD type = 0;
  DWORD size = 0;
  EXPECT_EQ(key.QueryValue("V", &type, nullptr, &size), ERROR_SUCCESS) << "size only";
  EXPECT_EQ(size, sizeof stored);
  EXPECT_EQ(key.QueryValue("V", nullptr, nullptr, nullptr), ERROR_SUCCESS) << "existence only";

  char small[4] = {};
  size = sizeof small;
  type = 0;
  // A 4-byte buffer for 11 stored bytes gives ERROR_MORE_DATA, sets size to the 11 needed and
  // still reports the type.
  EXPECT_EQ(key.QueryValue("V", &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof stored) << "the size needed";
  EXPECT_EQ(type, REG_SZ);

  char exact[sizeof stored] = {};
  size = sizeof exact;
  EXPECT_EQ(key.QueryValue("V", &type, exact, &size), ERROR_SUCCESS);
  EXPECT_STREQ(exact, stored);

  // Passing data without a size is refused; so is a non-zero size with no data on SetValue.
  EXPECT_EQ(key.QueryValue("V", &type, exact, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(key.QueryValue("Missing", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.SetValue("V", REG_SZ, nullptr, 3), ERROR_INVALID_PARAMETER);
}

// DeleteValue matches names case-insensitively; a second delete of the same name reports
// ERROR_FILE_NOT_FOUND.
TEST_F(Registry, DeleteValue) {
  RegistryKey key = CreateKey("Software\\Del");
  ASSERT_EQ(key.SetDword("Gone", 1), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword("Kept", 2), ERROR_SUCCESS);
  EXPECT_EQ(key.DeleteValue("GONE"), ERROR_SUCCESS);
  EXPECT_EQ(key.DeleteValue("Gone"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ValueNames(key), std::vector<std::string>{"Kept"});
}

// Subkeys and values come back sorted without regard to case: alpha, Beta, Gamma, whereas plain
// byte order would give Beta, Gamma, alpha.
TEST_F(Registry, EnumerationIsOrderedCaseInsensitivelyAndEnds) {
  RegistryKey key = CreateKey("Enum");
  for (const char* name : {"Gamma", "alpha", "Beta"}) CreateKey(std::string("Enum\\") + name);
  for (const char* name : {"zeta", "Eta", "delta"}) ASSERT_EQ(key.SetDword(name, 1), ERROR_SUCCESS);

  EXPECT_EQ(Subkeys(key), (std::vector<std::string>{"alpha", "Beta", "Gamma"}));
  EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"delta", "Eta", "zeta"}));

  char name[16];
  DWORD size = sizeof name;
  // Index 3 is one past the last of the three entries.
  EXPECT_EQ(key.EnumKey(3, name, &size), ERROR_NO_MORE_ITEMS);
  RegistryValue value;
  EXPECT_EQ(key.EnumValue(3, value), ERROR_NO_MORE_ITEMS);
  // A null name buffer is refused instead of being treated as a size-only query.
  EXPECT_EQ(key.EnumKey(0, nullptr, &size), ERROR_INVALID_PARAMETER);

  // "Enum\alpha" already exists, so this opens it; it has no subkeys or values, so index 0 already
  // ends the enumeration.
  RegistryKey empty = CreateKey("Enum\\alpha");
  size = sizeof name;
  EXPECT_EQ(empty.EnumKey(0, name, &size), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(empty.EnumValue(0, value), ERROR_NO_MORE_ITEMS);
}

// The size passed in counts the terminating zero. Capacity 5 for "12345" needs 6, so the call
// returns ERROR_MORE_DATA and reports 6. On success, size becomes the length without the zero.
TEST_F(Registry, EnumKeyWithTooSmallNameBuffer) {
  RegistryKey key = CreateKey("Names");
  CreateKey("Names\\12345");
  char name[8];
  std::memset(name, '#', sizeof name);
  DWORD size = 5;  // the name fits, its zero byte does not
  EXPECT_EQ(key.EnumKey(0, name, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  // Only the byte just past the stated capacity is checked.
  EXPECT_EQ(name[5], '#') << "nothing written past the buffer";

  size = 6;
  RegistryTime written{};
  // The optional fourth argument returns the subkey's last-write time, which must equal what the
  // subkey's own handle reports.
  ASSERT_EQ(key.EnumKey(0, name, &size, &written), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(name, "12345");
  RegistryKey child;
  ASSERT_EQ(child.Open("Names\\12345", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(written, LastWrite(child));
}

// DeleteKey refuses a key that still has subkeys (ERROR_ACCESS_DENIED) and leaves it whole. Once
// the subkey is removed, the key and its values go together; an empty path gives
// ERROR_INVALID_PARAMETER.
TEST_F(Registry, DeleteKeyOnlyWithoutSubkeys) {
  RegistryKey parent = CreateKey("SOFTWARE\\WinSock2\\Kinfold");
  CreateKey("SOFTWARE\\WinSock2\\Kinfold\\Chain");
  ASSERT_EQ(parent.SetDword("Value", 1), ERROR_SUCCESS);

  EXPECT_EQ(RegistryKey::DeleteKey("Software\\WinSock2\\Kinfold"), ERROR_ACCESS_DENIED);
  RegistryKey probe;
  EXPECT_EQ(probe.Open("Software\\WinSock2\\Kinfold\\Chain", KEY_READ), ERROR_SUCCESS);

  EXPECT_EQ(parent.DeleteSubKey("chain"), ERROR_SUCCESS);
  EXPECT_EQ(parent.DeleteSubKey("chain"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegistryKey::DeleteKey("Software\\WinSock2\\Kinfold"), ERROR_SUCCESS);
  EXPECT_EQ(RegistryKey::DeleteKey("Software\\WinSock2\\Kinfold"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegistryKey::DeleteKey("Software\\Nowhere\\Kinfold"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegistryKey::DeleteKey(""), ERROR_INVALID_PARAMETER);

  RegistryKey again = CreateKey("SOFTWARE\\WinSock2\\Kinfold");
  EXPECT_TRUE(ValueNames(again).empty()) << "the values went with the deleted key";
}

// After each delete the remaining subkeys move down, so index 0 names the next one until
// ERROR_NO_MORE_ITEMS. The cap of 10 bounds the loop if an entry ever stayed. The 40-byte buffer
// holds the 36-character names with room to spare.
TEST_F(Registry, DeletingAtIndexZeroUntilNoMoreItemsEmptiesAKey) {
  RegistryKey record = CreateKey("SOFTWARE\\WinSock2\\Kinfold");
  for (const char* guid :
       {"b7c3e2a0-0000-4000-8000-000000000002", "0a1b2c3d-0000-4000-8000-000000000001",
        "f0e0d0c0-0000-4000-8000-000000000003"}) {
    RegistryKey chain;
    ASSERT_EQ(chain.Create(record, guid, KEY_ALL_ACCESS), ERROR_SUCCESS);
  }
  int deleted = 0;
  char name[40];
  DWORD size = sizeof name;
  while (record.EnumKey(0, name, &size) != ERROR_NO_MORE_ITEMS && deleted < 10) {
    ASSERT_EQ(record.DeleteSubKey(name), ERROR_SUCCESS) << name;
    ++deleted;
    // EnumKey overwrote size with the name length, so it is reset to the capacity.
    size = sizeof name;
  }
  EXPECT_EQ(deleted, 3);
}

// A handle to a deleted key gives ERROR_KEY_DELETED for reads, writes, enumeration, time queries
// and creating children. A key recreated at the same path does not revive it, so the handle is
// tied to the deleted key rather than to its path.
TEST_F(Registry, HandleOfADeletedKeyFailsEvenAfterTheKeyIsRecreated) {
  RegistryKey stale = CreateKey("Software\\Doomed");
  ASSERT_EQ(stale.SetDword("Old", 1), ERROR_SUCCESS);
  ASSERT_EQ(RegistryKey::DeleteKey("Software\\Doomed"), ERROR_SUCCESS);
  RegistryKey fresh = CreateKey("Software\\Doomed");
  ASSERT_EQ(fresh.SetDword("New", 2), ERROR_SUCCESS);

  DWORD value = 0;
  RegistryValue entry;
  RegistryTime time{};
  char name[8];
  DWORD size = sizeof name;
  RegistryKey child;
  EXPECT_EQ(stale.QueryDword("New", value), ERROR_KEY_DELETED);
  EXPECT_EQ(stale.SetDword("New", 3), ERROR_KEY_DELETED);
  EXPECT_EQ(stale.DeleteValue("New"), ERROR_KEY_DELETED);
  EXPECT_EQ(stale.EnumValue(0, entry), ERROR_KEY_DELETED);
  EXPECT_EQ(stale.EnumKey(0, name, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(stale.LastWriteTime(time), ERROR_KEY_DELETED);
  EXPECT_EQ(child.Create(stale, "Sub", KEY_READ), ERROR_KEY_DELETED);
  ASSERT_EQ(fresh.QueryDword("New", value), ERROR_SUCCESS);
  EXPECT_EQ(value, 2u);
}

// Each row lists the status every operation must return under one access mask. KEY_READ may query
// and enumerate; KEY_QUERY_VALUE may only query; KEY_WRITE may change values and subkeys but not
// read them.
TEST_F(Registry, AccessModeDecidesWhatAHandleMayDo) {
  CreateKey("Software\\Guarded\\Sub");
  {
    RegistryKey writer = CreateKey("Software\\Guarded");
    ASSERT_EQ(writer.SetDword("V", 1), ERROR_SUCCESS);
  }
  struct Case {
    REGSAM access;
    LSTATUS set, remove, query, enumerate, create, remove_key;
  };
  const Case cases[] = {
      {KEY_READ, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_SUCCESS,
       ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {KEY_QUERY_VALUE, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS,
       ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {KEY_WRITE, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED,
       ERROR_SUCCESS, ERROR_SUCCESS},
      {KEY_ALL_ACCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS,
       ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "access 0x" << std::hex << c.access);
    RegistryKey key;
    ASSERT_EQ(key.Open("Software\\Guarded", c.access), ERROR_SUCCESS);
    DWORD size = 0;
    // A size-only query exercises the query right without needing a data buffer.
    EXPECT_EQ(key.QueryValue("V", nullptr, nullptr, &size), c.query);
    EXPECT_EQ(key.SetDword("W", 2), c.set);
    EXPECT_EQ(key.DeleteValue("V"), c.remove);
    char name[8];
    size = sizeof name;
    EXPECT_EQ(key.EnumKey(0, name, &size), c.enumerate);
    RegistryKey child;
    // The child asks only for KEY_READ, so the parent handle's mask alone decides whether creation
    // is allowed.
    EXPECT_EQ(child.Create(key, "New", KEY_READ), c.create);
    EXPECT_EQ(key.DeleteSubKey("Sub"), c.remove_key);

    // Put back what a permitted write changed, for the next case.
    RegistryKey restore = CreateKey("Software\\Guarded");
    ASSERT_EQ(restore.SetDword("V", 1), ERROR_SUCCESS);
    CreateKey("Software\\Guarded\\Sub");
    // The status is ignored because "New" exists only after a case that was allowed to create it.
    RegistryKey::DeleteKey("Software\\Guarded\\New");
  }

  // A handle that was never opened gives ERROR_INVALID_HANDLE for both reads and writes.
  RegistryKey closed;
  EXPECT_EQ(closed.SetDword("V", 1), ERROR_INVALID_HANDLE);
  DWORD value = 0;
  EXPECT_EQ(closed.QueryDword("V", value), ERROR_INVALID_HANDLE);
}

// The key's last-write time must rise strictly with every change, even rewriting an identical
// value. Reading and reopening must leave it alone.
TEST_F(Registry, LastWriteTimeMovesForwardOnEveryChange) {
  RegistryKey key = CreateKey("Software\\Clock");
  RegistryTime before = LastWrite(key);
  EXPECT_GT(before.time_since_epoch().count(), 0);

  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"set a value", [&] { ASSERT_EQ(key.SetDword("V", 1), ERROR_SUCCESS); }},
      {"set it again", [&] { ASSERT_EQ(key.SetDword("V", 1), ERROR_SUCCESS); }},
      {"delete it", [&] { ASSERT_EQ(key.DeleteValue("V"), ERROR_SUCCESS); }},
      {"add a subkey", [&] { CreateKey("Software\\Clock\\Sub"); }},
      {"delete it", [&] { ASSERT_EQ(key.DeleteSubKey("Sub"), ERROR_SUCCESS); }},
  };
  for (const auto& step : steps) {
    step.change();
    RegistryTime after = LastWrite(key);
    EXPECT_GT(after, before) << step.what;
    before = after;
  }

  DWORD size = 0;
  // "V" was deleted in the third step, so this query fails; its status is ignored because only its
  // effect on the time is being checked.
  key.QueryValue("V", nullptr, nullptr, &size);
  // Creating an existing key only opens it and must not count as a write.
  CreateKey("Software\\Clock");
  EXPECT_EQ(LastWrite(key), before) << "reading and reopening change nothing";
}

// The database file is created with mode 0600. While another TempMachine is alive, registry calls
// use its root, so each root sees only its own keys.
TEST_F(Registry, DatabaseIsOwnerOnlyAndPerMachineRoot) {
  CreateKey("Software\\Here");
  struct stat st {};
  ASSERT_EQ(stat((root() / "registry.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  {
    testing_support::TempMachine other;
    RegistryKey key;
    EXPECT_EQ(key.Open("Software\\Here", KEY_READ), ERROR_FILE_NOT_FOUND);
    CreateKey("Software\\There");
  }
  RegistryKey key;
  EXPECT_EQ(key.Open("Software\\Here", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(key.Open("Software\\There", KEY_READ), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, ARemovedDatabaseFileIsNotWrittenThroughAStaleConnection) {
  CreateKey("Software\\Before");
  for (const char* file : {"registry.db", "registry.db-wal", "registry.db-shm"}) {
    std::filesystem::remove(root() / file);
  }
  RegistryKey key;
  EXPECT_EQ(key.Open("Software\\Before", KEY_READ), ERROR_FILE_NOT_FOUND);
  CreateKey("Software\\After");
  EXPECT_TRUE(std::filesystem::exists(root() / "registry.db"));
}

TEST_F(Registry, ACorruptDatabaseIsReportedNotTrusted) {
  // 4096 bytes of 'x' are not a valid SQLite database.
  std::ofstream(root() / "registry.db") << std::string(4096, 'x');
  RegistryKey key;
  // Both creation and deletion report ERROR_REGISTRY_CORRUPT instead of treating the file as an
  // empty registry.
  EXPECT_EQ(key.Create("Software\\X", KEY_ALL_ACCESS), ERROR_REGISTRY_CORRUPT);
  EXPECT_EQ(RegistryKey::DeleteKey("Software\\X"), ERROR_REGISTRY_CORRUPT);
}

// Each thread opens its own handle and writes names unique to it, so 4 × 50 = 200 values must all
// be present after the joins.
TEST_F(Registry, ThreadsWritingAtOnceLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kValues = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      RegistryKey key;
      ASSERT_EQ(key.Create("Software\\Threads", KEY_ALL_ACCESS), ERROR_SUCCESS);
      for (int i = 0; i < kValues; ++i) {
        ASSERT_EQ(key.SetDword("t" + std::to_string(t) + "-" + std::to_string(i),
                               static_cast<DWORD>(t * 1000 + i)),
                  ERROR_SUCCESS);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  RegistryKey key;
  ASSERT_EQ(key.Open("Software\\Threads", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key).size(), static_cast<std::size_t>(kThreads * kValues));
}

// A child writing its own values (and a subkey of its own) under one shared key.
constexpr int kValuesPerChild = 40;
// Runs in a child process. The exit code marks the failing step: 10 open, 11 a value write, 12 the
// subkey, 0 all done. Each child writes values named "c<id>-<i>" holding "<id>:<i>".
static testing_support::ChildRegistration writer("registry-writer", [](const auto& args) {
  const std::string id = args.at(0);
  RegistryKey key;
  if (LSTATUS status = key.Create("Software\\Shared", KEY_ALL_ACCESS); status != ERROR_SUCCESS) {
    return 10;
  }
  for (int i = 0; i < kValuesPerChild; ++i) {
    if (key.SetString("c" + id + "-" + std::to_string(i), id + ":" + std::to_string(i)) !=
        ERROR_SUCCESS) {
      return 11;
    }
  }
  RegistryKey own;
  return own.Create(key, "Child" + id, KEY_READ) == ERROR_SUCCESS ? 0 : 12;
});

// Six children with 40 values each must leave 240 values and 6 subkeys. Reading back with "C"
// instead of "c" also checks case-insensitive value names.
TEST_F(Registry, ProcessesWritingUnderOneKeyAtOnceLoseNothing) {
  // The database does not exist yet: the children also race to create it.
  constexpr int kChildren = 6;
  std::vector<testing_support::Child> children;
  for (int c = 0; c < kChildren; ++c) {
    children.push_back(testing_support::SpawnChild("registry-writer", {std::to_string(c)}));
  }
  // Exit code 0 means every write in that child succeeded.
  for (auto& child : children) EXPECT_EQ(child.Wait(std::chrono::seconds(60)), 0);

  RegistryKey key;
  ASSERT_EQ(key.Open("Software\\Shared", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key).size(), static_cast<std::size_t>(kChildren * kValuesPerChild));
  EXPECT_EQ(Subkeys(key).size(), static_cast<std::size_t>(kChildren));
  for (int c = 0; c < kChildren; ++c) {
    for (int i = 0; i < kValuesPerChild; ++i) {
      std::string text;
      ASSERT_EQ(key.QueryString("C" + std::to_string(c) + "-" + std::to_string(i), text),
                ERROR_SUCCESS);
      EXPECT_EQ(text, std::to_string(c) + ":" + std::to_string(i));
    }
  }
}

// Holds the write lock of a new, still empty registry.db for a moment, as a process does while it
// switches the database to WAL: args are the database path and a file to create once the lock is
// held.
static testing_support::ChildRegistration lock_holder("registry-lock-holder", [](const auto& args) {
  // Opens the given path directly with SQLite, creating the still-empty database file.
  sqlite3* db = nullptr;
  if (sqlite3_open(args.at(0).c_str(), &db) != SQLITE_OK) return 10;
  // BEGIN IMMEDIATE takes the write lock before the marker file is made, so the marker's existence
  // tells the parent the lock is already held.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 11;
  std::ofstream{args.at(1)};
  // The lock is held for 300 ms so the parent's Create runs while it is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The commit status becomes the exit code, so a failed commit shows up as 12.
  int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc == SQLITE_OK ? 0 : 12;
});

// The parent waits for the marker and then creates a key while the child holds the write lock.
// Create must succeed, so the registry has to wait for the lock instead of failing at once, and
// the holder must then exit 0.
TEST_F(Registry, OpeningWaitsForAnotherProcessSettingUpTheDatabase) {
  const std::string locked = (root() / "locked").string();
  auto holder = testing_support::SpawnChild("registry-lock-holder",
                                            {(root() / "registry.db").string(), locked});
  ASSERT_TRUE(testing_support::WaitUntil([&] { return std::filesystem::exists(locked); }));
  RegistryKey key;
  EXPECT_EQ(key.Create("Software\\Waited", KEY_ALL_ACCESS), ERROR_SUCCESS);
  EXPECT_EQ(holder.Wait(), 0);
}

}  // namespace
