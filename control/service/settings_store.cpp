#include "control/service/settings_store.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "control/service/data_file_scrambler.h"
#include "control/service/data_folder.h"
#include "platform/guid.h"
#include "platform/machine_root.h"
#include "platform/registry.h"

namespace control {
namespace {

using platform::DWORD;
using platform::ERROR_SUCCESS;
using platform::RegistryKey;

// Buffer sizes of the reader: a stored text (with its zero byte) longer than these is unreadable.
constexpr DWORD kTextBufferSize = 260;
constexpr DWORD kGuidBufferSize = 39;

// The stored bytes up to the first zero byte; nothing when the value is missing, does not fit
// `buffer_size` or is not a text.
std::optional<std::string> ReadText(const RegistryKey& key, std::string_view name,
                                    DWORD buffer_size = kTextBufferSize) {
  std::string buffer(buffer_size, '\0');
  DWORD type = platform::REG_NONE;
  DWORD size = buffer_size;
  if (key.QueryValue(name, &type, buffer.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  if (type != platform::REG_SZ && type != platform::REG_EXPAND_SZ) return std::nullopt;
  buffer.resize(size);
  return buffer.substr(0, buffer.find('\0'));
}

std::optional<std::int32_t> ReadNumber(const RegistryKey& key, std::string_view name) {
  DWORD value = 0;
  if (key.QueryDword(name, value) != ERROR_SUCCESS) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

template <typename T>
void ReadInto(T& target, std::optional<T> stored) {
  if (stored) target = std::move(*stored);
}

// A new installation identifier; empty when the generator gives the null GUID.
std::string NewGuidText() {
  const platform::Guid guid = platform::Guid::Create();
  return guid.IsNull() ? std::string() : platform::GuidToBracedString(guid);
}

// The values that the control program writes (LAST_USER, GUID, the display options, AUTO, EUP,
// DEBUG, DEBUG_PATH, GPW) sit beside the machine's settings in a private machine root. A shared
// root (the installed package) is written by its owner alone and read by every user, so there
// each user's control program keeps them in the user's own hive: a user cannot change the
// machine's settings, and one user's saved password is not readable by the others.
bool OwnValuesApart() { return platform::MachineRootShared(); }

bool OpenForWriting(RegistryKey& key) {
  if (OwnValuesApart()) return key.Create(platform::Hive::kCurrentUser, kSettingsKey, platform::KEY_WRITE) == ERROR_SUCCESS;
  return key.Open(kSettingsKey, platform::KEY_WRITE) == ERROR_SUCCESS;
}

// The data files are the service's copies, refreshed whenever their checksum differs. In a shared
// root a control program that may not write the machine's data folder (any user but its owner)
// keeps them in the user's own data folder, made owner-only.
std::string WritableDataFolder(std::string folder) {
  std::string path = DataFilePath(folder, "").string();
  if (access(path.empty() ? "." : path.c_str(), W_OK) == 0) return folder;
  std::error_code error;
  try {
    const std::filesystem::path own = platform::UserStateDirectory() / "data";
    if (std::filesystem::create_directory(own, error))
      std::filesystem::permissions(own, std::filesystem::perms::owner_all, error);
    return DataFolderFromSetting(own.string());
  } catch (const std::exception&) {
    return folder;
  }
}

// The settings key of the machine and, apart from it, the user's own (open when it exists).
struct SettingsKeys {
  RegistryKey machine;
  RegistryKey own;

  // A value the control program writes: the user's own when stored, else the machine's (which
  // the machine's owner may set as everyone's default).
  std::optional<std::string> OwnText(std::string_view name, DWORD buffer_size = kTextBufferSize) const {
    if (own.IsOpen())
      if (auto text = ReadText(own, name, buffer_size)) return text;
    return ReadText(machine, name, buffer_size);
  }
  std::optional<std::int32_t> OwnNumber(std::string_view name) const {
    if (own.IsOpen())
      if (auto number = ReadNumber(own, name)) return number;
    return ReadNumber(machine, name);
  }
};

bool SetDword(RegistryKey& key, std::string_view name, std::int32_t value) {
  return key.SetDword(name, static_cast<DWORD>(value)) == ERROR_SUCCESS;
}

}  // namespace

void SettingsStore::Read() {
  Settings s;
  SettingsKeys keys;
  RegistryKey& key = keys.machine;
  read_failure_.clear();
  if (const platform::LSTATUS status = key.Open(kSettingsKey, platform::KEY_ALL_ACCESS);
      status != ERROR_SUCCESS) {
    if (status != platform::ERROR_FILE_NOT_FOUND)
      read_failure_ = "error " + std::to_string(status) + ": " + platform::RegistryStoreFailure();
    s.no_group = true;
    values_ = std::move(s);
    return;
  }
  if (OwnValuesApart()) keys.own.Open(platform::Hive::kCurrentUser, kSettingsKey, platform::KEY_ALL_ACCESS);
  ReadInto(s.group, ReadText(key, "GROUP"));
  if (s.group.empty()) s.no_group = true;
  ReadInto(s.maintenance_command, ReadText(key, "MAINTENANCE_REPAIR"));
  if (auto path = ReadText(key, "PATH")) s.data_folder = DataFolderFromSetting(std::move(*path));
  if (OwnValuesApart()) s.data_folder = WritableDataFolder(std::move(s.data_folder));
  ReadInto(s.last_user, keys.OwnText("LAST_USER"));
  if (auto guid = keys.OwnText("GUID", kGuidBufferSize)) {
    s.guid = std::move(*guid);
  } else {
    s.guid = NewGuidText();
    RegistryKey own;
    if (!s.guid.empty() && OpenForWriting(own)) own.SetString("GUID", s.guid);
  }
  ReadInto(s.show_tray, keys.OwnNumber("SHOW_TRAY"));
  ReadInto(s.debug, keys.OwnNumber("DEBUG"));
  ReadInto(s.debug_path, keys.OwnText("DEBUG_PATH"));
  ReadInto(s.show_blocked, keys.OwnNumber("SHOW_BLOCKED"));
  ReadInto(s.show_taskbar, keys.OwnNumber("SHOW_TASKBAR"));
  ReadInto(s.dial, keys.OwnNumber("DIAL"));
  if (s.dial < kDialNever || s.dial > kDialAuto) s.dial = kDialNever;
  ReadInto(s.auto_login, keys.OwnNumber("AUTO"));
  if (auto eup = keys.OwnText("EUP"); eup && !eup->empty())
    s.saved_password = DataFileScrambler::UnscrambleFromText(*eup);
  ReadInto(s.suffix, ReadText(key, "SUFFIX"));
  values_ = std::move(s);
}

bool SettingsStore::SaveDisplayOptions() const {
  RegistryKey key;
  if (!OpenForWriting(key)) return false;
  const std::pair<std::string_view, std::int32_t> options[] = {
      {"SHOW_BLOCKED", values_.show_blocked},
      {"SHOW_TRAY", values_.show_tray},
      {"SHOW_TASKBAR", values_.show_taskbar},
      {"DIAL", values_.dial},
  };
  bool written = true;
  for (const auto& [name, value] : options) written = SetDword(key, name, value) && written;
  return written;
}

bool SettingsStore::SaveLastUser() const {
  RegistryKey key;
  if (!OpenForWriting(key)) return false;
  return key.SetString("LAST_USER", values_.last_user) == ERROR_SUCCESS;
}

bool SettingsStore::SetAutoLogin(bool on) {
  values_.auto_login = on ? 1 : 0;
  if (!on) values_.saved_password.clear();
  RegistryKey key;
  if (!OpenForWriting(key)) return false;
  const std::string eup =
      on ? DataFileScrambler::ScrambleToText(values_.saved_password) : std::string();
  const bool auto_written = SetDword(key, "AUTO", values_.auto_login);
  return key.SetString("EUP", eup) == ERROR_SUCCESS && auto_written;
}

bool SettingsStore::SaveGroupPassword(std::string_view enciphered) {
  RegistryKey key;
  if (!OpenForWriting(key)) return false;
  return key.SetValue("GPW", platform::REG_SZ, enciphered.data(),
                      static_cast<DWORD>(enciphered.size())) == ERROR_SUCCESS;
}

}  // namespace control
