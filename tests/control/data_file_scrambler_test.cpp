#include "control/service/data_file_scrambler.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using control::DataFileScrambler;
using control::HexDecode;

// The keystream of the fixed key begins 0A F4 04 D2: scrambling zero bytes shows it as it is.
TEST(DataFileScrambler, KnownAnswers) {
  const struct {
    std::string plain;
    std::string hex;
  } cases[] = {
      {"", ""},
      {"a", "6B"},
      {"abc", "6B9667"},
      {"GPW=secret", "4DA453EF9375164BB89F"},
      {std::string(4, '\0'), "0AF404D2"},
      {"\x0A\xF4\x04", "0AF404"},  // a byte equal to its keystream byte is kept, never made 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DataFileScrambler::ScrambleToText(c.plain), c.hex) << c.hex;
    if (c.plain.find('\0') == std::string::npos) {
      EXPECT_EQ(DataFileScrambler::UnscrambleFromText(c.hex), c.plain) << c.hex;
    }
  }
}

TEST(DataFileScrambler, ZeroBytesDoNotComeBack) {
  EXPECT_EQ(DataFileScrambler::UnscrambleFromText("0AF404D2"), "\x0A\xF4\x04\xD2");
}

TEST(DataFileScrambler, RoundTrips) {
  std::string every_non_zero_byte;
  for (int b = 1; b < 256; ++b) every_non_zero_byte.push_back(static_cast<char>(b));
  std::string long_text;
  for (int i = 0; i < 100000; ++i) long_text.push_back(static_cast<char>(1 + (i * 7919) % 255));

  for (const std::string& plain : {std::string(), std::string("x"), every_non_zero_byte,
                                   every_non_zero_byte + every_non_zero_byte, long_text}) {
    const std::string hex = DataFileScrambler::ScrambleToText(plain);
    ASSERT_EQ(hex.size(), 2 * plain.size());
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(DataFileScrambler::UnscrambleFromText(hex), plain) << plain.size() << " bytes";
    EXPECT_EQ(DataFileScrambler::Scramble(DataFileScrambler::Scramble(plain)), plain);
  }
}

TEST(DataFileScrambler, EveryTextStartsFromAFreshState) {
  EXPECT_EQ(DataFileScrambler::ScrambleToText("abc"), DataFileScrambler::ScrambleToText("abc"));
  EXPECT_EQ(DataFileScrambler::ScrambleToText("abcdef").substr(0, 6),
            DataFileScrambler::ScrambleToText("abc"));
}

TEST(HexDecode, ReadsAnyTextWithoutFailing) {
  const struct {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"00FF7a", std::string("\x00\xFF\xA1", 3)},  // "a" counts 49: 16 * 7 + 49 = 0xA1
      {"6b", "\x92"},       // lower-case "b" counts 50
      {"G0", "\x70"},       // "G" counts 23: 16 * 23 = 368, kept to 8 bits
      {"\xFF" "0", "\xF0"},  // a byte above 0x7F
      {"ABC", "\xAB"},      // the last lone digit is ignored
      {"0", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HexDecode(c.text), c.bytes) << c.text;
}

}  // namespace
