/*
 * Checks that platform::FileMd5 gives the lowercase hex MD5 of a file's bytes for sizes from empty
 * through several 1024-byte chunks plus a partial one, and gives the string "0" when a file cannot
 * be opened or read.
 */
#include "platform/md5.h"

#include <fstream>
#include <gtest/gtest.h>

#include "tests/support/temp_machine.h"

namespace {

using Md5 = testing_support::MachineTest;

// Byte i is (7i+3) mod 256; 7 is odd, so every 256 bytes run through all byte values, e.g. bytes
// 0, 1, 2 are 3, 10, 17.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 256);
  return bytes;
}

TEST_F(Md5, DigestsFileContentsAsLowercaseHex) {
  struct Case {
    const char* name;
    std::string content;
    const char* digest;
  };
  const Case cases[] = {
      {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"one chunk", std::string(1024, 'x'), "7265f4d211b56873a381d321f586e4a9"},
      {"two chunks", std::string(2048, 'x'), "cfb767f225d58469c5de3632a8803958"},
      // Several chunks and a partial last one, with every byte value.
      {"5000 bytes", Pattern(5000), "33d9712cc5eb0bf18a41ed54a908e412"},
  };
  for (const auto& c : cases) {
    auto file = root() / c.name;
    std::ofstream(file, std::ios::binary) << c.content;
    EXPECT_EQ(platform::FileMd5(file), c.digest) << c.name;
  }
}

TEST_F(Md5, UnreadableFileGivesZero) {
  EXPECT_EQ(platform::FileMd5(root() / "missing.hsh"), "0");
  EXPECT_EQ(platform::FileMd5(root()), "0") << "a directory opens but cannot be read";
}

}  // namespace
