#pragma once
// GroupStore: the account data files (group.hsh and one file per user) in the data folder, kept
// in step with the filtering service. Before a file is read its MD5 goes to the service, which
// answers with a new copy when the local one is stale.
//
// A data file holds exactly the hex text the service sent (DataFileScrambler form); its plain
// text is KEY=value lines (lookup_key.h).
//
// Typical login sequence of the state server window (status texts and pages are the window's):
//   GroupStore store(settings.data_folder, settings.group, settings.guid);
//   store.set_user(form.user);
//   std::int32_t code = 0;
//   std::string stored = store.GetPassword(UserDataFileName(form.user), &code);
//   ... HandleResponseCode(code) (login_steps.h), compare passwords ...
//   store.LoadUserMaskAndRules(UserDataFileName(form.user), ProcessPolicy());
//   policy.group_override.Update([&] { return store.GetOverride(kGroupDataFile); });
//   policy.auth_fragment.Update([&] { return store.GetQueryFragment(user_file); });
//
// Threads: a GroupStore belongs to the thread that made it (one object per use, on the stack).
// Any number of threads may read a data file while another replaces it: a replacement is written
// to a temporary file in the same folder and renamed over the old one, so a reader sees the whole
// old file or the whole new one, and two writers never interleave.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "control/service/process_state.h"
#include "control/service/service_query.h"

namespace control {

inline constexpr std::string_view kGroupDataFile = "group.hsh";

// The user's data file name: the user name followed by ".hsh". Empty for a name that would
// leave the data folder (holding "/" or "\", or being "." or ".."): such a user has no file.
std::string UserDataFileName(std::string_view user);

class GroupStore {
 public:
  GroupStore(std::string data_folder, std::string group, std::string guid,
             ServiceEndpoint endpoint = ServiceEndpoint::FromAppResources());

  void set_user(std::string user) { user_ = std::move(user); }
  const std::string& user() const { return user_; }
  // Set when the service was unreachable while a file was synchronised.
  bool offline() const { return offline_ != 0; }

  // MD5 of the file as stored (32 lowercase hex digits); "0" when it cannot be read.
  std::string ComputeChecksum(std::string_view name) const;

  // Sends the file's checksum (as group checksum for group.hsh, else as user checksum) with the
  // group, the user and the GUID; `response` receives the answer's response code. On response 1
  // the file is replaced by the group data, else by the user data, when the service sent any.
  // True for response 1 unless the new file could not be written; 104 also sets offline().
  bool SyncDataFile(std::string_view name, std::int32_t* response = nullptr);

  // The file's plain text; empty when it cannot be read.
  std::string ReadDataFile(std::string_view name) const;

  // Synchronises and reads the file: GPW= of group.hsh (also stored, enciphered, as the GPW
  // setting whenever the file has any text, even when GPW= is absent), UPW= of a user file.
  std::string GetPassword(std::string_view name, std::int32_t* response = nullptr);

  // Synchronises group.hsh and returns its USERS= value.
  std::string GetUserNames();

  // Synchronises and reads the user file, sets the user mask (MASK=, -1 when empty) and adds the
  // file's rules to the tables.
  void LoadUserMaskAndRules(std::string_view name, PolicyState& policy);

  // OVERRIDE= of the file as a category set, -1 when absent or empty. No synchronisation.
  std::int32_t GetOverride(std::string_view name) const;
  // PASS= of the file. No synchronisation.
  std::string GetQueryFragment(std::string_view name) const;

 private:
  // The file's path; nothing for a name that is not a plain file name.
  std::optional<std::filesystem::path> PathOf(std::string_view name) const;
  bool ReplaceFile(std::string_view name, std::string_view contents) const;

  std::int32_t offline_ = 0;
  std::string guid_;
  std::string data_folder_;
  std::string user_;
  std::string group_;
  ServiceEndpoint endpoint_;
};

}  // namespace control
