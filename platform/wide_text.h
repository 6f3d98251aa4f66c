#pragma once
// Conversion between the system's byte texts and the wide (UTF-16) texts of the socket-provider
// catalog, the part MultiByteToWideChar and WideCharToMultiByte play on Windows. The system code
// page of this platform is UTF-8. Malformed input is not an error: each byte or code unit that
// does not form a character becomes U+FFFD, so a conversion never fails. Pure and thread-safe.
#include <string>
#include <string_view>

namespace platform {

using WCHAR = char16_t;

std::u16string MultiByteToWide(std::string_view text);
std::string WideToMultiByte(std::u16string_view text);

}  // namespace platform
