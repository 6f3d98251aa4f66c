#pragma once
// DataFileScrambler: the byte scrambler of the account data files and of the enciphered settings
// (EUP, GPW), of the account token of the service pages and of the install library's password
// check. Three 32-bit shift registers, keyed from a fixed key text, produce one keystream byte per
// text byte; the text byte is XORed with it, except that a byte equal to its keystream byte is
// kept (so no output byte is 0 for a non-zero input). Every text starts from a freshly keyed
// state, and the transformation is its own inverse for texts without 0 bytes.
//
// Stored files and settings hold the scrambled bytes as uppercase hexadecimal text, two digits per
// byte, high digit first.
//
// Dependency-free (the install library builds it in as well). All functions are pure and
// thread-safe.
#include <string>
#include <string_view>

namespace control {

class DataFileScrambler {
 public:
  // The key text; only its first 12 characters drive the registers.
  static constexpr std::string_view kKey = "{6F3B9D21-C85E-4e7a-A1B0-5E21C8D07A93}";

  // Scrambles (or unscrambles: the same transformation) raw bytes.
  static std::string Scramble(std::string_view bytes);

  // Plain text -> uppercase hex of its scrambled bytes (the form of EUP, GPW and the data files).
  static std::string ScrambleToText(std::string_view plain);
  // Hex text (as in a data file) -> plain text. Never fails; see HexDecode for odd input.
  static std::string UnscrambleFromText(std::string_view hex);
};

// Two uppercase digits per byte, high digit first.
std::string HexEncode(std::string_view bytes);

// Two characters per byte, never failing, as the stored files have always been read: "A" to "F"
// count 10 to 15 and every other character counts its code minus the code of "0" (so "a" is 49 and
// "G" is 23), the byte being 16 times the first plus the second, kept to 8 bits. A last character
// without a partner (odd length) is ignored.
std::string HexDecode(std::string_view text);

}  // namespace control
