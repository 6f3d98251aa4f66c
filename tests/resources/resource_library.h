#pragma once
// The built quorin7.dll, loaded once per test process through the framework's loader, as the
// control program loads it.
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/resource_module.h"

namespace resource_tests {

// The pages that the program addresses as res://quorin7.dll/NAME.
inline const std::vector<std::string> kPageNames = {
    "ABOUT.HTM",          "ADMINLOGIN.HTM",  "ADMININCORRECT.HTM",        "ADMINLOGOUT.HTM",
    "DISPLAYOPTIONS.HTM", "MAINTENANCE.HTM", "DISPLAYOPTIONSUPDATED.HTM", "OFFLINE.HTM",
    "USERLOGIN.HTM",      "USERLOGOUT.HTM",  "USERINCORRECT.HTM",
};

// Path of the library in build/bin.
std::string LibraryPath();

// Loads the library on first use; throws std::runtime_error with the loader's text on failure.
const framework::ResourceModule& Library();

// The bytes of a named resource as text; "" when the library has no such resource.
std::string NamedText(std::string_view name);

}  // namespace resource_tests
