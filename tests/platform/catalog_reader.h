#pragma once
// Reading the whole socket-provider catalog in tests.
#include <vector>

#include "platform/socket_catalog.h"

namespace catalog_testing {

// Every record in catalog order (a failed enumeration fails the calling test).
std::vector<platform::WSAPROTOCOL_INFOW> Catalog();
std::vector<platform::DWORD> Ids(const std::vector<platform::WSAPROTOCOL_INFOW>& records);

}  // namespace catalog_testing
