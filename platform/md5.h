#pragma once
// MD5 of a file's bytes, as the data-file checksums the filtering service compares against.
#include <filesystem>
#include <string>

namespace platform {

// The MD5 of the file's contents as 32 lowercase hex digits, read in chunks of 1024 bytes.
// A file that cannot be opened gives "0" (the checksum that asks the service for a full copy);
// so does one that fails while being read (a directory, an I/O error), rather than the digest of
// whatever part was read. Thread-safe.
std::string FileMd5(const std::filesystem::path& file);

}  // namespace platform
