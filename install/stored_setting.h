#pragma once
// Reading the control program's settings (GROUP, GPW) from the registry, as the install library
// reads them: into a buffer of a fixed size, the text ending at the first zero byte.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace install {

// Buffer sizes of the reads.
inline constexpr std::size_t kSmallSettingBuffer = 256;
inline constexpr std::size_t kLargeSettingBuffer = 1024;

// The value `name` under the settings key of `hive` opened with `access`; empty when the key
// cannot be opened or the value cannot be read (missing, or larger than `buffer_size` bytes).
std::string ReadStoredSetting(std::string_view name, std::size_t buffer_size, platform::REGSAM access,
                              platform::Hive hive = platform::Hive::kLocalMachine);

}  // namespace install
