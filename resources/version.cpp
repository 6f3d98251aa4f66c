// The version resource.
#include "resources/resource_tables.h"

namespace resources {
namespace {

// The string block of the version resource, as name and value pairs.
constexpr Q7VersionString kStrings[] = {
    {"CompanyName", "Corvane"},
    {"FileDescription", "Wardlane Resource DLL"},
    {"FileVersion", "1, 0, 0, 1"},
    {"InternalName", "Quorin7"},
    {"LegalCopyright", "Copyright (C) Corvane. All rights reserved."},
    {"OriginalFilename", "Quorin7.DLL"},
    {"ProductName", "Halvex"},
    {"ProductVersion", "7, 1, 2, 0"},
};

// The numeric file and product versions, in the same four parts as the FileVersion and
// ProductVersion strings above.
constexpr Q7VersionInfo kVersion = {{1, 0, 0, 1}, {7, 1, 2, 0}, kStrings, std::size(kStrings)};

}  // namespace

const Q7VersionInfo& Version() { return kVersion; }

}  // namespace resources
