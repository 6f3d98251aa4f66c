#pragma once
// Address texts as the rules compare them: inet_addr then ntohl, giving the IPv4 address as a
// 32-bit number in host byte order ("10.0.0.1" -> 0x0A000001).
//
// inet_addr's forms are all accepted: one to four parts separated by "." (a.b.c.d; a.b.c with c
// 16 bits; a.b with b 24 bits; a alone, 32 bits), each part decimal, octal with a leading 0 or
// hexadecimal with 0x; white space ends the address and whatever follows it is ignored. Any other
// text (empty, a part out of range, a stray character) gives INADDR_NONE, 0xFFFFFFFF, which is
// also the value of "255.255.255.255". Pure; thread-safe.
#include <cstdint>
#include <string>

namespace control {

inline constexpr std::uint32_t kInaddrNone = 0xFFFFFFFF;

std::uint32_t InetAddrHostOrder(const std::string& text);

}  // namespace control
