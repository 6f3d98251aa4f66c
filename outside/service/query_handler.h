#pragma once
// The query endpoint "/v700.php". The client's query string holds, in this order and each only
// when present: GN=group, UN=user, GROUPCKSUM= or USERCKSUM= with AUTH=1 and GUID=, the user's
// query fragment, and last either URL=address or a rule key "CR<id>=value" / "SR<id>=value"
// (values unescaped; the last piece runs to the end of the query).
//
// Answer lines, each ended by "\n" alone (the client keeps a "\r" as part of the value):
//   RESPONSE=99    the group is unknown or cancelled; nothing else follows.
//   RESPONSE=101   a user-file checksum query names no user of the group: the profile the client
//                  asks for does not exist here, which it reports as an incorrect profile password
//                  and then keeps its local copy.
//   RESPONSE=1     accepted, followed by
//     GROUPDATA=hex / USERDATA=hex   the whole current data file, only when the client's checksum
//                                    ("0" for a missing file) differs from the current file's MD5;
//     MASK=n, CACHE=c                for a web address (longest listed prefix) or a rule key (exact
//                                    key), else the configured answer for unknown sites.
// Pure apart from reading `state`; thread-safe.
#include <string>
#include <string_view>

#include "outside/service/service_state.h"

namespace outside {

std::string AnswerServiceQuery(const ServiceState& state, std::string_view raw_query);

}  // namespace outside
