#pragma once
// The kernel's rules beneath the programs: one nftables table of the filter's own, "inet quorin7"
// (IPv4 and IPv6), loaded with the nft program. For every socket of a filtered user:
//   - TCP to the web ports (kGuardedPorts: 80, 443, the usual proxy ports) is redirected to the
//     guard's listening ports on the loopback address (127.0.0.1 or ::1: what `redirect` gives a
//     connection this machine makes), where the guard judges it (guard/). A range of ports, not
//     one: two connections from the same source port to different servers would otherwise meet
//     at the same guard address, and the kernel would tell them apart by changing the second's
//     source port, after which the guard could no longer find the program's socket by it. With a
//     range the kernel picks another guard port instead and keeps the source port.
//   - UDP to 443 (QUIC) and to 853 (DNS over TLS or QUIC) is rejected with "port unreachable", and
//     TCP to 853 with a reset, so that programs fall back to what the guard sees.
// A socket is a filtered user's when its owner's uid is at least UID_MIN and not one of the
// unfiltered uids listed in the table (root, nobody, the service's user, who runs the guard and
// the control programs, and the administrators and exempted users from UID_MIN up). The table
// lists who is NOT filtered, so that a uid without an account, or an account made after the rules
// were loaded, is filtered at once, as filtered_users.h decides for them.
//
// The table is replaced as a whole in one transaction, so connections never see it half made.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "web/request_reader.h"

namespace service {

// Privileged, so that no user can listen there while the guard is down.
struct PortRange {
  std::uint16_t first = 0;
  std::uint16_t last = 0;
};
inline constexpr PortRange kGuardPorts{917, 948};
// The guard judges every stream on them whatever its first bytes, as the layer does.
inline constexpr auto kGuardedPorts = web::kWebPorts;
// Refused for the filtered users: UDP to both, TCP to the second.
inline constexpr std::uint16_t kQuicPort = 443;
inline constexpr std::uint16_t kDnsOverTlsPort = 853;
// The table: its family and name.
inline constexpr const char* kRulesFamily = "inet";
inline constexpr const char* kRulesName = "quorin7";

struct GuardRules {
  uid_t uid_min = 1000;
  std::set<uid_t> unfiltered;  // never empty: root at least
  PortRange guard_ports = kGuardPorts;
};

// The nft script that makes the table anew (replacing one that exists).
std::string RulesScript(const GuardRules& rules);
// The nft script that removes the table (whether or not there is one).
std::string RemovalScript();

// Runs the nft program on `script` (nft -f -); false, with what went wrong in `error`, when it
// cannot be run or rejects the script.
bool RunNft(const std::string& script, std::string& error);
// Whether the table is loaded (nft list table).
bool RulesLoaded();

}  // namespace service
