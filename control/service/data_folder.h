#pragma once
// The data folder (PATH setting) as the system keeps it in memory: a text that ends with "\" when
// it is not empty. Files in it are named with the platform's separator: the trailing "\" counts
// as the separator, so "/var/lib/q7\" and "/var/lib/q7" name the same folder. Pure; thread-safe.
#include <filesystem>
#include <string>
#include <string_view>

namespace control {

// The stored PATH text as held in memory: a "\" appended unless it is empty or ends with one.
std::string DataFolderFromSetting(std::string folder);

// The path of `file_name` in `folder`; the file name alone (relative to the current directory)
// when the folder is empty.
std::filesystem::path DataFilePath(std::string_view folder, std::string_view file_name);

}  // namespace control
