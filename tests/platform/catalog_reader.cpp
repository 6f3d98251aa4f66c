/*
 * Reads the whole protocol catalog in two calls. The first, with no buffer, must fail with
 * WSAENOBUFS and report the needed size; the second fills a vector of that many records. Ids lists
 * their catalog entry ids in order.
 */
#include "tests/platform/catalog_reader.h"

#include <gtest/gtest.h>

using namespace platform;

namespace catalog_testing {

std::vector<WSAPROTOCOL_INFOW> Catalog() {
  DWORD size = 0;
  int error = 0;
  if (WSCEnumProtocols(nullptr, &size, &error) != SOCKET_ERROR) return {};
  EXPECT_EQ(error, WSAENOBUFS);
  std::vector<WSAPROTOCOL_INFOW> records(size / sizeof(WSAPROTOCOL_INFOW));
  int count = WSCEnumProtocols(records.data(), &size, &error);
  EXPECT_EQ(count, static_cast<int>(records.size())) << error;
  return records;
}

std::vector<DWORD> Ids(const std::vector<WSAPROTOCOL_INFOW>& records) {
  std::vector<DWORD> ids;
  for (const auto& record : records) ids.push_back(record.dwCatalogEntryId);
  return ids;
}

}  // namespace catalog_testing
