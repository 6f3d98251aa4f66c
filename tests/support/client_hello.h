#pragma once
// A TLS ClientHello as clients write it, for tests of what reads first bytes.
#include <cstddef>
#include <string>

namespace testing_support {

// With the server name `server_name` (none when empty), in handshake records of at most
// `record_size` body bytes.
std::string ClientHello(const std::string& server_name, std::size_t record_size = 16384);

}  // namespace testing_support
