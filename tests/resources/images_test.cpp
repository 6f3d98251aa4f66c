// The pictures of quorin7.dll, read as the files they are: the bitmaps' BMP headers and the
// icon's ICO directory and image header.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "tests/resources/resource_library.h"

namespace resource_tests {
namespace {

// Reads `size` bytes (1 to 4) at `offset` as a little-endian unsigned value by shifting in bytes
// from the highest one down. For example, 36 00 00 00 gives 54. Callers must make sure offset +
// size lies within `bytes`.
std::uint32_t Le(std::span<const unsigned char> bytes, std::size_t offset, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[offset + i];
  return value;
}

struct BitmapHeader {
  std::int32_t width, height;
  int bit_count;
  std::uint32_t compression, colours_used;
};

// The header of a device-independent bitmap (BITMAPINFOHEADER) at `offset`.
BitmapHeader ReadInfoHeader(std::span<const unsigned char> bytes, std::size_t offset) {
  // The info header needs 40 bytes. If there are too few, a failure is recorded and a zeroed
  // header is returned, so the caller's field checks also fail.
  EXPECT_GE(bytes.size(), offset + 40);
  if (bytes.size() < offset + 40) return {};
  EXPECT_EQ(Le(bytes, offset, 4), 40u) << "info header size";
  EXPECT_EQ(Le(bytes, offset + 12, 2), 1u) << "planes";
  // Field offsets within the header: width at 4, height at 8, bit count at 14, compression at 16
  // and colours used at 32.
  return {static_cast<std::int32_t>(Le(bytes, offset + 4, 4)),
          static_cast<std::int32_t>(Le(bytes, offset + 8, 4)),
          static_cast<int>(Le(bytes, offset + 14, 2)), Le(bytes, offset + 16, 4),
          Le(bytes, offset + 32, 4)};
}

struct ExpectedBitmap {
  std::string name;  // "1003" for a bitmap by id, else a named resource
  int width, height;
};

// Makes gtest name a failing parameter by its resource name instead of dumping its bytes.
void PrintTo(const ExpectedBitmap& b, std::ostream* os) { *os << b.name; }

class Bitmap : public ::testing::TestWithParam<ExpectedBitmap> {};

TEST_P(Bitmap, IsAnUncompressed24BitFileOfItsSize) {
  const ExpectedBitmap& expected = GetParam();
  std::span<const unsigned char> bytes;
  // A name that begins with a digit is looked up as a numeric bitmap id. Any other name is looked
  // up as a named resource whose type must be BITMAP.
  if (expected.name.front() >= '0' && expected.name.front() <= '9') {
    const Q7BinaryResource* bitmap = Library().FindBitmap(std::stoul(expected.name));
    ASSERT_NE(bitmap, nullptr);
    bytes = framework::Bytes(*bitmap);
  } else {
    const Q7NamedResource* named = Library().FindNamedResource(expected.name);
    ASSERT_NE(named, nullptr);
    EXPECT_STREQ(named->type, "BITMAP");
    bytes = framework::Bytes(*named);
  }
  // 54 is the 14-byte file header plus the 40-byte info header, which ReadInfoHeader reads from
  // offset 14.
  ASSERT_GE(bytes.size(), 54u);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  EXPECT_EQ(Le(bytes, 2, 4), bytes.size()) << "file size";

  BitmapHeader header = ReadInfoHeader(bytes, 14);
  EXPECT_EQ(header.width, expected.width);
  EXPECT_EQ(header.height, expected.height);  // positive: rows bottom-up, as every reader expects
  EXPECT_EQ(header.bit_count, 24);
  EXPECT_EQ(header.compression, 0u);

  // Each pixel row holds 3 bytes per pixel, padded up to a multiple of 4. A width of 318 gives 954
  // bytes, rounded to 956; a width of 134 gives 402, rounded to 404. The start of the pixel data
  // is read from the file header at offset 10.
  std::size_t row = (static_cast<std::size_t>(expected.width) * 3 + 3) / 4 * 4;
  std::size_t pixels = Le(bytes, 10, 4);
  EXPECT_GE(bytes.size(), pixels + row * expected.height) << "pixel rows cut short";
}

INSTANTIATE_TEST_SUITE_P(Pictures, Bitmap,
                         ::testing::Values(ExpectedBitmap{"1003", 318, 57},
                                           ExpectedBitmap{"1012", 134, 64},
                                           ExpectedBitmap{"BANNER.BMP", 318, 57}),
                         [](const auto& test) {
                           std::string name = test.param.name;
                           // gtest accepts only letters, digits and underscores in test names, so
                           // the dotted name gets its own label and numeric ids get an "Id"
                           // prefix.
                           return name == "BANNER.BMP" ? std::string("BannerPage") : "Id" + name;
                         });

TEST(NotificationIcon, IsOne16x16ImageWith256Colours) {
  const Q7BinaryResource* icon = Library().FindIcon(1015);
  ASSERT_NE(icon, nullptr);
  auto bytes = framework::Bytes(*icon);
  // 6 bytes of icon directory header plus one 16-byte directory entry.
  ASSERT_GE(bytes.size(), 6u + 16u);
  EXPECT_EQ(Le(bytes, 0, 2), 0u) << "reserved";
  EXPECT_EQ(Le(bytes, 2, 2), 1u) << "type: icon";
  ASSERT_EQ(Le(bytes, 4, 2), 1u) << "image count";

  // Directory entry: width, height, colour count (0 = 256 or more), reserved, planes, bits,
  // image size, image offset.
  EXPECT_EQ(bytes[6], 16);
  EXPECT_EQ(bytes[7], 16);
  EXPECT_EQ(bytes[8], 0);
  EXPECT_EQ(Le(bytes, 12, 2), 8u) << "bits per pixel in the directory";
  std::uint32_t size = Le(bytes, 14, 4), offset = Le(bytes, 18, 4);
  // The offset is widened to size_t before the size is added, so the sum cannot wrap in 32 bits
  // before the comparison.
  ASSERT_LE(std::size_t{offset} + size, bytes.size()) << "image lies outside the file";

  // The header is read from the image's own slice, so ReadInfoHeader counts offsets from the start
  // of the image.
  BitmapHeader header = ReadInfoHeader(bytes.subspan(offset, size), 0);
  EXPECT_EQ(header.width, 16);
  EXPECT_EQ(header.height, 32) << "an icon image holds the colour rows and the mask rows";
  EXPECT_EQ(header.bit_count, 8);
  EXPECT_EQ(header.compression, 0u);
  // With 8 bits per pixel, a count of 0 means the full palette of 2^8 entries, so both values
  // describe 256 colours. The expected image size below is 40 + 1024 + 256 + 64 = 1384 bytes; each
  // mask row of 16 bits is padded to 4 bytes.
  EXPECT_TRUE(header.colours_used == 0 || header.colours_used == 256) << header.colours_used;
  // Header, 256 palette entries, 16 rows of 16 colour indices, 16 mask rows of 4 bytes.
  EXPECT_EQ(size, 40u + 256 * 4 + 16 * 16 + 16 * 4);
}

}  // namespace
}  // namespace resource_tests
