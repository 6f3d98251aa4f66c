#include "control/service/inet_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using control::kInaddrNone;

TEST(InetAddrHostOrder, AcceptsEveryFormOfInetAddrAndRejectsTheRest) {
  const struct {
    std::string text;
    std::uint32_t address;
  } cases[] = {
      {"10.0.0.1", 0x0A000001},
      {"192.168.1.254", 0xC0A801FE},
      {"10.1", 0x0A000001},            // a.b: b fills 24 bits
      {"10.65535", 0x0A00FFFF},
      {"10.1.2", 0x0A010002},          // a.b.c: c fills 16 bits
      {"167772161", 0x0A000001},       // one 32-bit number
      {"0x0A000001", 0x0A000001},      // hexadecimal
      {"012.0.0.1", 0x0A000001},       // octal
      {"1.2.3.4 and more", 0x01020304},  // white space ends the address
      {"255.255.255.255", 0xFFFFFFFF},
      {"0.0.0.0", 0},
      {"", kInaddrNone},
      {"1.2.3.256", kInaddrNone},
      {"10.16777216", kInaddrNone},
      {"1.2.3.4.5", kInaddrNone},
      {"1..2", kInaddrNone},
      {"1.2.3.4x", kInaddrNone},
      {"1.2.3.4.", kInaddrNone},
      {" 1.2.3.4", kInaddrNone},
      {"08.0.0.1", kInaddrNone},       // 8 is no octal digit
      {"host.test", kInaddrNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(control::InetAddrHostOrder(c.text), c.address) << '"' << c.text << '"';
  }
}

}  // namespace
