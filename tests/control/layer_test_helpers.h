#pragma once
// Reading the socket-provider catalog and the layer's registry record in the layer tests.
#include <optional>
#include <string>
#include <vector>

#include "platform/socket_catalog.h"
#include "tests/platform/catalog_reader.h"

namespace layer_testing {

using catalog_testing::Catalog;
using catalog_testing::Ids;

// Installs a provider with one record and returns the record as the catalog holds it.
platform::WSAPROTOCOL_INFOW InstallRecord(const platform::Guid& provider,
                                          const platform::WSAPROTOCOL_INFOW& record);
// The subkey names of the record key in enumeration order; nothing when the key is missing.
std::optional<std::vector<std::string>> RecordSubkeys();
// The DLL path the catalog holds for `provider`, in the system's byte text.
std::string ProviderPath(const platform::Guid& provider);

}  // namespace layer_testing
