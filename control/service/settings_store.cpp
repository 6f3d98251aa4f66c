#include "control/service/settings_store.h"

#include <optional>
#include <utility>

#include "control/service/data_file_scrambler.h"
#include "control/service/data_folder.h"
#include "platform/guid.h"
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

bool OpenForWriting(RegistryKey& key) {
  return key.Open(kSettingsKey, platform::KEY_WRITE) == ERROR_SUCCESS;
}

bool SetDword(RegistryKey& key, std::string_view name, std::int32_t value) {
  return key.SetDword(name, static_cast<DWORD>(value)) == ERROR_SUCCESS;
}

}  // namespace

void SettingsStore::Read() {
  Settings s;
  RegistryKey key;
  read_failure_.clear();
  if (const platform::LSTATUS status = key.Open(kSettingsKey, platform::KEY_ALL_ACCESS);
      status != ERROR_SUCCESS) {
    if (status != platform::ERROR_FILE_NOT_FOUND)
      read_failure_ = "error " + std::to_string(status) + ": " + platform::RegistryStoreFailure();
    s.no_group = true;
    values_ = std::move(s);
    return;
  }
  ReadInto(s.group, ReadText(key, "GROUP"));
  if (s.group.empty()) s.no_group = true;
  ReadInto(s.maintenance_command, ReadText(key, "MAINTENANCE_REPAIR"));
  if (auto path = ReadText(key, "PATH")) s.data_folder = DataFolderFromSetting(std::move(*path));
  ReadInto(s.last_user, ReadText(key, "LAST_USER"));
  if (auto guid = ReadText(key, "GUID", kGuidBufferSize)) {
    s.guid = std::move(*guid);
  } else {
    s.guid = NewGuidText();
    if (!s.guid.empty()) key.SetString("GUID", s.guid);
  }
  ReadInto(s.show_tray, ReadNumber(key, "SHOW_TRAY"));
  ReadInto(s.debug, ReadNumber(key, "DEBUG"));
  ReadInto(s.debug_path, ReadText(key, "DEBUG_PATH"));
  ReadInto(s.show_blocked, ReadNumber(key, "SHOW_BLOCKED"));
  ReadInto(s.show_taskbar, ReadNumber(key, "SHOW_TASKBAR"));
  ReadInto(s.dial, ReadNumber(key, "DIAL"));
  if (s.dial < kDialNever || s.dial > kDialAuto) s.dial = kDialNever;
  ReadInto(s.auto_login, ReadNumber(key, "AUTO"));
  if (auto eup = ReadText(key, "EUP"); eup && !eup->empty())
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
