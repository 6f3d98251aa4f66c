#include "platform/wide_text.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace platform {
namespace {

constexpr const char* kWideEncoding =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// Converts `size` bytes from one encoding to another; input that does not convert is skipped
// `unit` bytes at a time and stands as `replacement` (already in the target encoding).
std::string Convert(const char* to, const char* from, const char* in, std::size_t size,
                    std::size_t unit, std::string_view replacement) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  std::unique_ptr<void, int (*)(iconv_t)> guard(cd, &iconv_close);
  std::string out;
  char buffer[512];
  char* input = const_cast<char*>(in);  // iconv's signature, the input is not changed
  while (size > 0) {
    char* output = buffer;
    std::size_t room = sizeof buffer;
    std::size_t rc = iconv(cd, &input, &size, &output, &room);
    out.append(buffer, static_cast<std::size_t>(output - buffer));
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      std::size_t skipped = std::min(unit, size);
      input += skipped;
      size -= skipped;
      out.append(replacement);
    }
  }
  return out;
}

}  // namespace

std::u16string MultiByteToWide(std::string_view text) {
  constexpr char16_t kReplacement = u'\uFFFD';
  std::string bytes = Convert(kWideEncoding, "UTF-8", text.data(), text.size(), 1,
                              std::string_view(reinterpret_cast<const char*>(&kReplacement),
                                               sizeof kReplacement));
  std::u16string wide(bytes.size() / sizeof(char16_t), u'\0');
  std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(char16_t));
  return wide;
}

std::string WideToMultiByte(std::u16string_view text) {
  return Convert("UTF-8", kWideEncoding, reinterpret_cast<const char*>(text.data()),
                 text.size() * sizeof(char16_t), sizeof(char16_t), "\xEF\xBF\xBD");
}

}  // namespace platform
