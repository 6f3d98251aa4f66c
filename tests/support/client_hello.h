#pragma once
// A TLS ClientHello as clients write it, for the tests of what reads a stream's first bytes.
#include <string>

namespace testing_support {

// A ClientHello naming `server_name` (none when empty) in records of at most `record_size` body
// bytes; `second_name` adds a second server-name extension, which no client sends.
inline std::string ClientHello(const std::string& server_name, std::size_t record_size = 16384,
                               const std::string& second_name = "") {
  auto u16 = [](std::size_t n) { return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xff)}; };
  auto server_name_extension = [&](const std::string& name) {
    std::string list = std::string(1, '\0') + u16(name.size()) + name;
    std::string data = u16(list.size()) + list;
    return u16(0) + u16(data.size()) + data;
  };
  std::string extensions;
  extensions += u16(0x0017) + u16(0);  // extended master secret, empty
  if (!server_name.empty()) extensions += server_name_extension(server_name);
  if (!second_name.empty()) extensions += server_name_extension(second_name);
  std::string body = "\x03\x03" + std::string(32, 'r') + std::string(1, '\x20') + std::string(32, 's') + u16(4) +
                     "\x13\x01\x13\x02" + std::string("\x01\x00", 2) + u16(extensions.size()) + extensions;
  std::string handshake = std::string(1, '\x01') + '\0' + u16(body.size()) + body;
  std::string records;
  for (std::size_t at = 0; at < handshake.size(); at += record_size) {
    std::string part = handshake.substr(at, record_size);
    records += std::string("\x16\x03\x01", 3) + u16(part.size()) + part;
  }
  return records;
}

}  // namespace testing_support
