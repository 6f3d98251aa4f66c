/*
 * Finds a KEY=value line by a case-sensitive search plus a case-insensitive prefix test, scanning
 * each CR LF line and then the text after the last line break.
 */
#include "control/service/lookup_key.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace control {
namespace {

bool StartsWithNoCase(std::string_view line, std::string_view key) {
  return line.size() >= key.size() &&
         std::equal(key.begin(), key.end(), line.begin(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) ==
                  std::toupper(static_cast<unsigned char>(b));
         });
}

std::optional<std::string_view> ValueInLine(std::string_view line, std::string_view key) {
  if (line.find(key) == std::string_view::npos || !StartsWithNoCase(line, key))
    return std::nullopt;
  return line.substr(key.size());
}

}  // namespace

std::string LookupKey(std::string_view text, std::string_view key) {
  const std::size_t last_break = text.rfind('\n');
  if (last_break == std::string_view::npos)
    return StartsWithNoCase(text, key) ? std::string(text.substr(key.size())) : std::string();

  std::optional<std::string_view> value;
  std::size_t start = 0;
  // Stops at the first qualifying line; every line scanned here ends in a "\n", so the find always
  // succeeds.
  while (!value && start <= last_break) {
    const std::size_t line_break = text.find('\n', start);
    std::string_view line = text.substr(start, line_break - start);
    if (!line.empty()) line.remove_suffix(1);
    value = ValueInLine(line, key);
    start = line_break + 1;
  }
  // For "UPW=a\r\nUPW=b" the first line gives "a", then the tail gives "b", which wins.
  if (auto tail_value = ValueInLine(text.substr(last_break + 1), key)) value = tail_value;
  return std::string(value.value_or(std::string_view()));
}

}  // namespace control
