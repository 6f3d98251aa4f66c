#include "control/service/group_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>

#include "control/service/category_mask.h"
#include "control/service/data_file_scrambler.h"
#include "control/service/data_folder.h"
#include "control/service/lookup_key.h"
#include "control/service/rule_loader.h"
#include "control/service/settings_store.h"
#include "platform/md5.h"

namespace control {
namespace {

// Names that would leave the data folder, or name the folder itself.
bool EscapesFolder(std::string_view name) {
  return name.find_first_of("/\\") != std::string_view::npos || name == "." || name == "..";
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// A data file's new contents are written to NAME.XXXXXX (mkostemp's pattern) beside it.
constexpr std::string_view kTemporarySuffix = ".XXXXXX";

// A writer killed between creating its temporary file and renaming it leaves that file behind.
// The leftovers of `path` older than any write takes are removed; a younger one may still be
// another writer's.
void RemoveAbandonedTemporaries(const std::filesystem::path& path) {
  constexpr auto kAbandoned = std::chrono::minutes(10);
  const std::string file_name = path.filename().string();
  std::error_code error;
  for (std::filesystem::directory_iterator entry(path.parent_path(), error), end;
       !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.size() != file_name.size() + kTemporarySuffix.size() || !name.starts_with(file_name + '.')) continue;
    std::error_code stat_error;
    const auto written = entry->last_write_time(stat_error);
    if (!stat_error && std::filesystem::file_time_type::clock::now() - written > kAbandoned)
      std::filesystem::remove(entry->path(), stat_error);
  }
}

}  // namespace

std::string UserDataFileName(std::string_view user) {
  if (EscapesFolder(user)) return {};
  return std::string(user) + ".hsh";
}

GroupStore::GroupStore(std::string data_folder, std::string group, std::string guid,
                       ServiceEndpoint endpoint)
    : guid_(std::move(guid)),
      data_folder_(std::move(data_folder)),
      group_(std::move(group)),
      endpoint_(std::move(endpoint)) {}

std::optional<std::filesystem::path> GroupStore::PathOf(std::string_view name) const {
  if (name.empty() || EscapesFolder(name)) return std::nullopt;
  return DataFilePath(data_folder_, name);
}

std::string GroupStore::ComputeChecksum(std::string_view name) const {
  const auto path = PathOf(name);
  return path ? platform::FileMd5(*path) : "0";
}

bool GroupStore::SyncDataFile(std::string_view name, std::int32_t* response) {
  ServiceQueryRequest request;
  request.group = group_;
  request.user = user_;
  request.guid = guid_;
  (name == kGroupDataFile ? request.group_checksum : request.user_checksum) =
      ComputeChecksum(name);
  const ServiceAnswer answer = ServiceQuery(request, endpoint_);
  if (response) *response = answer.response;

  if (answer.response == kResponseAccepted) {
    if (!answer.group_data.empty()) return ReplaceFile(name, answer.group_data);
    if (!answer.user_data.empty()) return ReplaceFile(name, answer.user_data);
    return true;
  }
  if (answer.response == kResponseUnreachable) offline_ = 1;
  return false;
}

// The new contents go to a temporary file beside the old one, which is then renamed over it: a
// reader opens either the whole old file or the whole new one, and concurrent writers each
// replace the file whole. On any failure the old file stays. Temporaries abandoned by a writer
// that was killed are cleared after a replacement.
bool GroupStore::ReplaceFile(std::string_view name, std::string_view contents) const {
  const auto path = PathOf(name);
  if (!path) return false;
  std::string temporary = path->string() + std::string(kTemporarySuffix);
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, contents) && ::fdatasync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (written && closed && std::rename(temporary.c_str(), path->c_str()) == 0) {
    RemoveAbandonedTemporaries(*path);
    return true;
  }
  std::remove(temporary.c_str());
  return false;
}

std::string GroupStore::ReadDataFile(std::string_view name) const {
  const auto path = PathOf(name);
  if (!path) return {};
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path->c_str(), "rb"),
                                                             &std::fclose);
  if (!file) return {};
  std::string hex;
  char chunk[4096];
  while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get()))
    hex.append(chunk, got);
  if (std::ferror(file.get())) return {};
  return DataFileScrambler::UnscrambleFromText(hex);
}

std::string GroupStore::GetPassword(std::string_view name, std::int32_t* response) {
  SyncDataFile(name, response);
  const std::string text = ReadDataFile(name);
  if (text.empty()) return {};
  if (name != kGroupDataFile) return LookupKey(text, "UPW=");
  std::string password = LookupKey(text, "GPW=");
  SettingsStore::SaveGroupPassword(DataFileScrambler::ScrambleToText(password));
  return password;
}

std::string GroupStore::GetUserNames() {
  SyncDataFile(kGroupDataFile);
  return LookupKey(ReadDataFile(kGroupDataFile), "USERS=");
}

void GroupStore::LoadUserMaskAndRules(std::string_view name, PolicyState& policy) {
  SyncDataFile(name);
  const std::string text = ReadDataFile(name);
  const std::int32_t mask = CategorySetFromText(LookupKey(text, "MASK="));
  policy.user_mask.Set(mask);
  LoadRules(text, policy.custom_rules, policy.site_rules);
}

std::int32_t GroupStore::GetOverride(std::string_view name) const {
  return CategorySetFromText(LookupKey(ReadDataFile(name), "OVERRIDE="));
}

std::string GroupStore::GetQueryFragment(std::string_view name) const {
  return LookupKey(ReadDataFile(name), "PASS=");
}

}  // namespace control
