#pragma once
// The folders the service makes, as root, for itself and for each session user U:
//   <run base>/                root:root 0755   the service's run folder (request socket, pid file)
//   <run base>/U/              root:root 0755   the session folder: U cannot replace anything in it
//   <run base>/U/control/      S:S 0755         the instance's runtime folder (platform's
//                                               RunDirectory() of the instance; U only reads it)
//   <run base>/U/objects/      U:S 2770         the session's named events: the layer in U's
//                                               programs makes them, the instance opens and sets them
//   <state base>/              S:S 0700         the instances' own state
//   <state base>/U/            S:S 0700         U's instance's hive and data files
// where S is the service's user and group. Everything is made and changed through descriptors
// opened without following links, and U's own folder is emptied without following anything U
// put there: no link or folder of a user's can turn the service's root powers elsewhere.
#include <sys/types.h>

#include <filesystem>

namespace service {

struct FolderBases {
  std::filesystem::path run;
  std::filesystem::path state;
};

struct ServiceAccount {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The run base and the state base. Throws std::system_error naming the folder on failure.
void PrepareServiceFolders(const FolderBases& bases, const ServiceAccount& service);
// U's folders for a new instance: a fresh, empty control folder; the objects and state folders
// kept with their contents, their owners and modes set again. Throws std::system_error.
void PrepareSessionFolders(const FolderBases& bases, const ServiceAccount& service, uid_t user);
// Whether U's control folder exists (the instance has somewhere to serve).
bool SessionFolderExists(const FolderBases& bases, uid_t user);
// Removes <run base>/U with everything in it (entries nested deeper than a few folders in U's own
// folder are left). The state folder stays. Never throws.
void RemoveSessionFolders(const FolderBases& bases, uid_t user);

}  // namespace service
