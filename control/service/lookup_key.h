#pragma once
// LookupKey: the value of a KEY=value line in the plain text of a data file (lines end with CR LF).
//
// The matching is the system's, kept because stored files and the service rely on it:
//   - the text is cut at each "\n", and each piece before a "\n" loses its last character (the
//     CR, whatever it is);
//   - the first such line that contains `key` exactly and also starts with it (without regard to
//     case) gives the value: the rest of the line after the key's length;
//   - the text after the last "\n" is tested the same way, whole, and when it qualifies its value
//     replaces an earlier one;
//   - a text without any "\n" is one line tested by its first characters alone (without regard to
//     case): "upw=x" finds "UPW=" there, but not in a text of several lines.
// An absent key gives an empty value. Pure; thread-safe.
#include <string>
#include <string_view>

namespace control {

std::string LookupKey(std::string_view text, std::string_view key);

}  // namespace control
