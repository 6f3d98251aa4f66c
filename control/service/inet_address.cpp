/*
 * Converts address text to the host-order IPv4 number rules compare.
 */
#include "control/service/inet_address.h"

#include <arpa/inet.h>

namespace control {

std::uint32_t InetAddrHostOrder(const std::string& text) { return ntohl(inet_addr(text.c_str())); }

}  // namespace control
