#pragma once
// The account data files as the service sends them: the plain KEY=value lines of a group or a
// user joined by CR LF (no line break after the last one), scrambled with the client's
// DataFileScrambler and written as uppercase hex. The client stores that hex text unchanged and
// sends back its MD5; a copy is sent only when that checksum differs from the current file's.
//
// Line order follows the fields: group GPW=, USERS=, OVERRIDE=; user UPW=, MASK=, PASS=, then one
// CRULE= and one SRULE= line per rule. Optional fields that are absent get no line.
// Pure functions; thread-safe.
#include <string>
#include <string_view>

#include "outside/service/accounts.h"

namespace outside {

std::string GroupFileText(const Group& group);
std::string UserFileText(const User& user);

struct DataFile {
  std::string hex;  // the file as the client stores it
  std::string md5;  // MD5 of `hex`, 32 lowercase digits
};

DataFile EncodeDataFile(std::string_view plain_text);

// True when the client's copy (its checksum; "0" for a missing file) is not the current one.
bool ChecksumDiffers(std::string_view client_checksum, const DataFile& current);

}  // namespace outside
