#include "control/service/data_file_scrambler.h"

#include <cstdint>

namespace control {
namespace {

struct RegisterConstants {
  std::uint32_t feedback_mask;
  std::uint32_t kept_bits;  // kept on a plain shift
  std::uint32_t set_bits;   // set on a feedback shift
  std::uint32_t seed;       // used when the key leaves the register 0
};

constexpr RegisterConstants kR1{0x80000062, 0x7FFFFFFF, 0x80000000, 0x13579BDF};
constexpr RegisterConstants kR2{0x40000020, 0x3FFFFFFF, 0xC0000000, 0x2468ACE0};
constexpr RegisterConstants kR3{0x10000002, 0x0FFFFFFF, 0xF0000000, 0xFDB97531};

// Shifts four key bytes, starting at `first`, into a register that starts from its seed. Each key
// byte is sign-extended before the OR, as the key has always been read.
constexpr std::uint32_t KeyedRegister(const RegisterConstants& r, std::size_t first) {
  std::uint32_t value = r.seed;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto byte = static_cast<signed char>(DataFileScrambler::kKey[first + i]);
    value = (value << 8) | static_cast<std::uint32_t>(static_cast<std::int32_t>(byte));
  }
  return value == 0 ? r.seed : value;
}

static_assert(DataFileScrambler::kKey.size() >= 12, "the registers take 12 key characters");

// One step of a register; returns the bit it shifted out (its lowest bit before the step).
bool Step(std::uint32_t& reg, const RegisterConstants& r) {
  const bool low = reg & 1;
  reg = low ? ((reg ^ r.feedback_mask) >> 1) | r.set_bits : (reg >> 1) & r.kept_bits;
  return low;
}

class Keystream {
 public:
  unsigned char Next() {
    bool a = r3_ & 1;
    bool b = r2_ & 1;
    unsigned k = 0;
    for (int i = 0; i < 8; ++i) {
      if (Step(r1_, kR1)) {
        b = Step(r2_, kR2);
      } else {
        a = Step(r3_, kR3);
      }
      k = ((k << 1) | static_cast<unsigned>(a != b)) & 0xFF;
    }
    return static_cast<unsigned char>(k);
  }

 private:
  std::uint32_t r1_ = KeyedRegister(kR1, 0);
  std::uint32_t r2_ = KeyedRegister(kR2, 4);
  std::uint32_t r3_ = KeyedRegister(kR3, 8);
};

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexDigitValue(char c) { return c >= 'A' && c <= 'F' ? c - 'A' + 10 : c - '0'; }

}  // namespace

std::string DataFileScrambler::Scramble(std::string_view bytes) {
  Keystream keystream;
  std::string out(bytes);
  for (char& c : out) {
    const unsigned char k = keystream.Next();
    const auto in = static_cast<unsigned char>(c);
    c = static_cast<char>(in == k ? k : in ^ k);
  }
  return out;
}

std::string DataFileScrambler::ScrambleToText(std::string_view plain) {
  return HexEncode(Scramble(plain));
}

std::string DataFileScrambler::UnscrambleFromText(std::string_view hex) {
  return Scramble(HexDecode(hex));
}

std::string HexEncode(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text.push_back(kHexDigits[byte >> 4]);
    text.push_back(kHexDigits[byte & 0x0F]);
  }
  return text;
}

std::string HexDecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<char>((16 * HexDigitValue(text[i]) + HexDigitValue(text[i + 1])) & 0xFF));
  }
  return bytes;
}

}  // namespace control
