/*
 * Reads one registry value under the settings key into a buffer of the given size and returns its
 * text up to the first zero byte.
 */
#include "install/stored_setting.h"

#include <algorithm>
#include <vector>

#include "protocol/settings_key.h"

namespace install {

std::string ReadStoredSetting(std::string_view name, std::size_t buffer_size, platform::REGSAM access,
                              platform::Hive hive) {
  platform::RegistryKey key;
  if (key.Open(hive, protocol::kSettingsKey, access) != platform::ERROR_SUCCESS) return {};
  std::vector<char> buffer(buffer_size);
  auto size = static_cast<platform::DWORD>(buffer.size());
  if (key.QueryValue(name, nullptr, buffer.data(), &size) != platform::ERROR_SUCCESS) return {};
  // size now holds the bytes written. A stored "ABC" with its zero gives size 4 and the text
  // "ABC"; without a zero, all the bytes are kept.
  auto end = buffer.begin() + size;
  return std::string(buffer.begin(), std::find(buffer.begin(), end, '\0'));
}

}  // namespace install
