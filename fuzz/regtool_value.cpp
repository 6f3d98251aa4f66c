// The value text `regtool set` stores. Input: "d" and a number for --dword, or any other first
// character and the text for --sz; after the first line break, --size.
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "tools/registry_value_input.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto [value_part, size_part] = fuzz::TwoParts(data, size);
  if (value_part.empty()) return 0;
  const bool dword = value_part.front() == 'd';
  const std::string value(value_part.substr(1));
  const std::optional<std::string> wanted_size =
      text.find('\n') == std::string_view::npos ? std::nullopt : std::optional<std::string>(size_part);
  try {
    const tools::ValueInput input =
        tools::BuildValueInput(dword ? std::nullopt : std::optional(value), dword ? std::optional(value) : std::nullopt,
                               wanted_size);
    fuzz::Check(input.data.size() <= tools::kMaxValueSize, "a value stays within the size limit");
    if (!wanted_size) {
      fuzz::Check(input.data.size() == (dword ? 4 : value.size() + 1), "the default size fits the value");
      if (!dword) fuzz::Check(std::memcmp(input.data.data(), value.data(), value.size()) == 0, "text is kept");
    }
  } catch (const tools::ValueInputError&) {
    // refused as a usage error
  }
  return 0;
}
