// wsccatalog: lists the socket-provider catalog of a machine root in catalog order.
// Exit codes: 0 success, 2 usage error, 3 the catalog cannot be read.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine_root.h"
#include "platform/socket_catalog.h"

using namespace platform;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
// Used only when the catalog cannot be enumerated.
constexpr int kExitFailure = 3;

constexpr const char* kUsage = R"(usage: wsccatalog [--machine DIR]

Lists the socket-provider catalog (winsock.db) of the machine root given by QUORIN7_MACHINE,
or by --machine DIR, in catalog order: for every entry its catalog entry id, protocol name,
provider GUID, protocol chain (length 0 is a layered entry, 1 a base provider, more a chain
from the top layer down to its base provider), address family, socket type, protocol,
flags and the provider's DLL path.

options:
  --machine DIR   use DIR as the machine root
  --help          show this text

exit codes: 0 success, 2 usage error, 3 the catalog cannot be read
)";

// The Winsock constants LAYERED_PROTOCOL and BASE_PROTOCOL are 0 and 1; any other length is a
// chain.
const char* ChainKind(int length) {
  if (length == LAYERED_PROTOCOL) return "layered entry";
  if (length == BASE_PROTOCOL) return "base provider";
  return "chain";
}

// A chain of length 2 with entries 1005 and 1001 prints as "2 (chain) 1005 1001".
std::string ChainText(const WSAPROTOCOLCHAIN& chain) {
  std::string text = std::to_string(chain.ChainLen) + " (" + ChainKind(chain.ChainLen) + ")";
  for (int i = 0; i < chain.ChainLen; ++i) text += " " + std::to_string(chain.ChainEntries[i]);
  return text;
}

std::string ProviderPath(const Guid& provider) {
  WCHAR path[MAX_PATH + 1];
  // In and out: the buffer's size in wide characters, updated by the call.
  int length = MAX_PATH + 1;
  int error = 0;
  if (WSCGetProviderPath(provider, path, &length, &error) != 0) {
    // A lookup failure is written into the line so the listing goes on with the other entries.
    return "(unknown, error " + std::to_string(error) + ")";
  }
  return WideToMultiByte(path);
}

void Print(const WSAPROTOCOL_INFOW& record, std::size_t position) {
  std::printf("Entry %zu\n", position);
  std::printf("  Catalog entry id:  %u\n", record.dwCatalogEntryId);
  std::printf("  Protocol name:     %s\n", WideToMultiByte(record.szProtocol).c_str());
  std::printf("  Provider GUID:     %s\n", GuidToBracedString(record.ProviderId).c_str());
  std::printf("  Protocol chain:    %s\n", ChainText(record.ProtocolChain).c_str());
  std::printf("  Address family:    %d\n", record.iAddressFamily);
  std::printf("  Socket type:       %d\n", record.iSocketType);
  std::printf("  Protocol:          %d\n", record.iProtocol);
  std::printf("  Service flags:     0x%08X\n", record.dwServiceFlags1);
  std::printf("  Provider flags:    0x%08X\n", record.dwProviderFlags);
  std::printf("  Provider path:     %s\n", ProviderPath(record.ProviderId).c_str());
}

// The catalog may grow between the size query and the fill, so the query is repeated until the
// records fit.
bool Enumerate(std::vector<WSAPROTOCOL_INFOW>& records, int& error) {
  for (;;) {
    // The first pass has an empty vector and asks with size 0; a WSAENOBUFS failure reports the
    // bytes needed, and the vector is grown to that many records.
    DWORD size = static_cast<DWORD>(records.size() * sizeof(WSAPROTOCOL_INFOW));
    int count = WSCEnumProtocols(records.data(), &size, &error);
    if (count != SOCKET_ERROR) {
      // On success the count is the number of records filled, which the vector shrinks or grows
      // to.
      records.resize(static_cast<std::size_t>(count));
      return true;
    }
    if (error != WSAENOBUFS) return false;
    records.resize(size / sizeof(WSAPROTOCOL_INFOW));
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Arguments are checked in order, so a bad word before --help ends the run with a usage error
    // first.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    // --machine consumes the next word; a --machine with nothing after it is a usage error.
    if (arg == "--machine" && i + 1 < argc) {
      setenv("QUORIN7_MACHINE", argv[++i], 1);
      continue;
    }
    std::fprintf(stderr, "wsccatalog: %s\n%s",
                 arg == "--machine" ? "--machine needs an argument"
                                    : ("unexpected argument " + std::string(arg)).c_str(),
                 kUsage);
    return kExitUsage;
  }

  std::vector<WSAPROTOCOL_INFOW> records;
  int error = 0;
  if (!Enumerate(records, error)) {
    // A reason from the catalog store, when there is one, is printed before the error number.
    const std::string why = CatalogStoreFailure();
    std::fprintf(stderr, "wsccatalog: cannot read the catalog: %serror %d\n",
                 why.empty() ? "" : (why + ", ").c_str(), error);
    return kExitFailure;
  }
  std::printf("Socket-provider catalog of %s: %zu entries\n",
              (MachineRoot() / "winsock.db").c_str(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::printf("\n");
    // Entries are numbered from 1 in catalog order.
    Print(records[i], i + 1);
  }
  return kExitOk;
}
