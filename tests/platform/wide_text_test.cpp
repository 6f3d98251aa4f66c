#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;

namespace {

TEST(WideText, RoundTripsEveryPlane) {
  const std::string texts[] = {
      "",
      "C:/Windows/system/winorbenix.dll",
      "caf\xC3\xA9 \xE2\x82\xAC",           // two- and three-byte sequences
      "clef \xF0\x9D\x84\x9E",              // outside the basic plane: a surrogate pair
      std::string(2000, 'x') + "\xC3\xA9",  // longer than one conversion round
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(WideToMultiByte(MultiByteToWide(text)), text);
  }
  EXPECT_EQ(MultiByteToWide("caf\xC3\xA9"), u"caf\u00e9");
  EXPECT_EQ(MultiByteToWide("\xF0\x9D\x84\x9E"), u"\U0001D11E");
}

TEST(WideText, MalformedInputBecomesReplacementCharacters) {
  EXPECT_EQ(MultiByteToWide("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(MultiByteToWide("a\xC3"), u"a\uFFFD");  // cut inside a sequence
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(WideToMultiByte(lone), "a\xEF\xBF\xBD" "b");
  const char16_t cut[] = {u'a', 0xD834, 0};
  EXPECT_EQ(WideToMultiByte(cut), "a\xEF\xBF\xBD");
}

}  // namespace
