// wsccatalog run as a command on the test's private machine root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/socket_catalog.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

using namespace platform;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::RunProgram;

namespace {

using Wsccatalog = testing_support::MachineTest;

// The value after `label` on every line that carries it, in output order.
std::vector<std::string> Values(const std::string& output, const std::string& label) {
  // The value starts at the first non-blank after the label, so the aligned padding never reaches
  // it: "  Catalog entry id:  1001" gives "1001". A line that ends right at the label gives "",
  // and lines without the label add nothing.
  std::vector<std::string> values;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    auto at = line.find(label);
    if (at == std::string::npos) continue;
    // When the label ends the line, the search starts at the line's size and returns npos, which
    // takes the empty-string branch below.
    auto value = line.find_first_not_of(' ', at + label.size());
    values.push_back(value == std::string::npos ? "" : line.substr(value));
  }
  return values;
}

// A fresh machine root holds six entries with ids 1001 to 1006. Writing the reversed order and
// listing again shows that the tool follows the stored provider order, not the ids.
TEST_F(Wsccatalog, ListsTheEntriesInCatalogOrder) {
  auto result = RunProgram("wsccatalog");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // The header names the database under the machine root, so it also shows which root the command
  // resolved.
  EXPECT_THAT(result.output, StartsWith("Socket-provider catalog of " +
                                        (root() / "winsock.db").string() + ": 6 entries\n"));
  EXPECT_EQ(Values(result.output, "Catalog entry id:"),
            (std::vector<std::string>{"1001", "1002", "1003", "1004", "1005", "1006"}));
  // The entry number is the position in the listing, counted from 1, and is separate from the
  // catalog entry id.
  EXPECT_THAT(result.output, HasSubstr("\nEntry 1\n  Catalog entry id:  1001\n"
                                       "  Protocol name:     Tcpip [TCP/IP]\n"));

  const DWORD reversed[] = {1006, 1005, 1004, 1003, 1002, 1001};
  // The order must list all six ids. A nonzero result stops the test before the second listing is
  // read.
  ASSERT_EQ(WSCWriteProviderOrder(reversed, 6), 0);
  result = RunProgram("wsccatalog");
  EXPECT_EQ(Values(result.output, "Catalog entry id:"),
            (std::vector<std::string>{"1006", "1005", "1004", "1003", "1002", "1001"}));
}

// A newly installed layered entry gets the next id, 1007, and is listed seventh. Its wide name and
// path are printed as UTF-8, and a chain longer than 1 is shown as "(chain)" followed by its
// entries.
TEST_F(Wsccatalog, ShowsChainsNamesGuidsAndPaths) {
  WSAPROTOCOL_INFOW chain;
  chain.ProtocolChain.ChainLen = 2;
  chain.ProtocolChain.ChainEntries[0] = 1001;
  chain.ProtocolChain.ChainEntries[1] = 1004;
  chain.iAddressFamily = kFamilyInet6;
  chain.iSocketType = kSocketStream;
  chain.iProtocol = kProtocolTcp;
  std::u16string_view(u"Schicht \u00fcber TCP").copy(chain.szProtocol, WSAPROTOCOL_LEN);
  // The GUID text must parse, because the result is dereferenced without a check.
  const Guid provider = *GuidFromString("0123abcd-4567-89ab-cdef-0123456789ab");
  int error = 0;
  ASSERT_EQ(WSCInstallProvider(provider, u"/opt/\u00e9/layer.dll", &chain, 1, &error), 0);

  auto result = RunProgram("wsccatalog");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr("\nEntry 7\n"
                                       "  Catalog entry id:  1007\n"
                                       "  Protocol name:     Schicht \xC3\xBC" "ber TCP\n"
                                       "  Provider GUID:     {0123ABCD-4567-89ab-CDEF-0123456789AB}\n"
                                       "  Protocol chain:    2 (chain) 1001 1004\n"
                                       "  Address family:    23\n"
                                       "  Socket type:       1\n"
                                       "  Protocol:          6\n"
                                       "  Service flags:     0x00000000\n"
                                       "  Provider flags:    0x00000000\n"
                                       "  Provider path:     /opt/\xC3\xA9/layer.dll\n"));
  // Entry 1 is a base provider, so its chain has length 1 and lists only its own id.
  EXPECT_EQ(Values(result.output, "Protocol chain:").front(), "1 (base provider) 1001");
}

// After the run the catalog exists only under the chosen directory, so --machine replaces the
// default root rather than adding to it.
TEST_F(Wsccatalog, MachineOptionChoosesTheRoot) {
  const auto other = root() / "other";
  auto result = RunProgram("wsccatalog", {"--machine", other.string()});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr((other / "winsock.db").string() + ": 6 entries"));
  EXPECT_TRUE(std::filesystem::exists(other / "winsock.db"));
  EXPECT_FALSE(std::filesystem::exists(root() / "winsock.db"));
}

// Argument errors exit with 2 and print usage, --help exits with 0, and an unreadable catalog
// exits with 3.
TEST_F(Wsccatalog, UsageAndFailures) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: wsccatalog [--machine DIR]"},
      {{"--bogus"}, 2, "wsccatalog: unexpected argument --bogus\nusage:"},
      {{"list"}, 2, "unexpected argument list"},
      {{"--machine"}, 2, "--machine needs an argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto result = RunProgram("wsccatalog", c.args);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_THAT(result.output, HasSubstr(c.output));
  }

  // Plain text in place of the database makes the catalog unreadable.
  std::ofstream(root() / "winsock.db") << "this is not a database, only some text of a file";
  auto result = RunProgram("wsccatalog");
  EXPECT_EQ(result.exit_code, 3);
  // The output is compared whole, so this one line must be the only thing printed.
  EXPECT_EQ(result.output,
            "wsccatalog: cannot read the catalog: winsock.db: file is not a database, error 11003\n");
}

}  // namespace
