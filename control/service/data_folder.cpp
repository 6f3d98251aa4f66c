/*
 * Normalises the PATH text and joins file names to it, with the trailing "\" standing for the
 * separator.
 */
#include "control/service/data_folder.h"

namespace control {

std::string DataFolderFromSetting(std::string folder) {
  if (!folder.empty() && !folder.ends_with('\\')) folder += '\\';
  return folder;
}

std::filesystem::path DataFilePath(std::string_view folder, std::string_view file_name) {
  // Only one "\" is dropped: "/var/lib/q7\" with "a.hsh" gives "/var/lib/q7/a.hsh".
  if (folder.ends_with('\\')) folder.remove_suffix(1);
  if (folder.empty()) return std::filesystem::path(file_name);
  return std::filesystem::path(folder) / file_name;
}

}  // namespace control
