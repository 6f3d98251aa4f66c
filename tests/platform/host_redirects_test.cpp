/*
 * Tests the hosts-file redirect parser and the destination lookup against a temporary machine root
 * whose hosts file each case rewrites. ReadHostRedirects turns each valid line into a connect-to
 * entry of the form host:port:address:port, leaving a field empty where the line gave no port, and
 * skips malformed lines. RedirectedDestination reads the same file and picks the destination for
 * one host and port, falling back to the given pair when nothing matches.
 */
#include "platform/host_redirects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_machine.h"

namespace {

using ::testing::ElementsAreArray;

class HostRedirectsTest : public testing_support::MachineTest {};

TEST_F(HostRedirectsTest, ParsesLinesIntoConnectToEntries) {
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"host to address and port",
       "service.halvex.test 127.0.0.1:8080\n",
       {"service.halvex.test::127.0.0.1:8080"}},
      {"host port kept",
       "service.halvex.test:81 127.0.0.1:9000\n",
       {"service.halvex.test:81:127.0.0.1:9000"}},
      {"address without port keeps the URL's", "a.test 10.0.0.1\n", {"a.test::10.0.0.1:"}},
      {"bracketed IPv6",
       "[::1]:80 [::1]:8080\nv6.test [fe80::1]\n",
       {"[::1]:80:[::1]:8080", "v6.test::[fe80::1]:"}},
      {"comments, blanks, tabs and CRLF",
       "# comment\n\n   \n  # indented\r\n\ta.test\t127.0.0.1:1\r\n",
       {"a.test::127.0.0.1:1"}},
      {"file order kept",
       "b.test 127.0.0.1:2\na.test 127.0.0.1:1\n",
       {"b.test::127.0.0.1:2", "a.test::127.0.0.1:1"}},
      {"malformed lines skipped",
       "only-one-field\n"
       "a.test 127.0.0.1:1 extra\n"
       "a.test:http 127.0.0.1:1\n"
       "a.test 127.0.0.1:65536\n"
       "a.test 127.0.0.1:\n"
       ":80 127.0.0.1:1\n"
       "a.test [::1\n"
       "a.test [::1]x\n"
       "a.test a:b:c\n"
       "good.test 127.0.0.1:7",
       {"good.test::127.0.0.1:7"}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the whole file, so lines from an earlier case cannot reach the next.
    std::ofstream(root() / "hosts", std::ios::trunc) << c.file;
    EXPECT_THAT(platform::ReadHostRedirects(platform::HostsFile()), ElementsAreArray(c.expected));
  }
}

TEST_F(HostRedirectsTest, MissingFileGivesNone) {
  // No hosts file has been written, yet HostsFile still names root()/hosts. The path depends on
  // the machine root, not on whether the file exists, and the lookup falls back to the host and
  // port asked for.
  EXPECT_EQ(platform::HostsFile(), root() / "hosts");
  EXPECT_TRUE(platform::ReadHostRedirects(platform::HostsFile()).empty());
  EXPECT_EQ(platform::RedirectedDestination(platform::HostsFile(), "a.test", 80),
            (platform::Destination{"a.test", 80}));
}

// A connection's destination is picked as the HTTP client's connect-to picks it.
TEST_F(HostRedirectsTest, DestinationIsTheFirstMatchingRedirection) {
  // Order matters: the port-bound line comes before the port-free ones. The two port-free lines
  // for the same host check that the first wins, giving 9000 and not 9999.
  std::ofstream(root() / "hosts") << "service.halvex.test:81 127.0.0.1:9001\n"
                                     "service.halvex.test 127.0.0.1:9000\n"
                                     "service.halvex.test 127.0.0.1:9999\n"
                                     "keep.test 10.0.0.1\n"
                                     "[::1]:8080 [::1]:9002\n"
                                     "broken.test 127.0.0.1:1 extra\n";
  struct Case {
    const char* host;
    int port;
    platform::Destination expected;
  };
  // [::1] on 8080 matches the bracketed port-bound line and goes to 9002; on port 80 no line
  // matches and the destination is unchanged.
  const Case cases[] = {
      {"service.halvex.test", 81, {"127.0.0.1", 9001}},   // the port-bound line first
      {"service.halvex.test", 443, {"127.0.0.1", 9000}},  // a line without a port takes every port
      {"SERVICE.Halvex.TEST", 80, {"127.0.0.1", 9000}},   // host names ignore case
      {"keep.test", 8443, {"10.0.0.1", 8443}},            // no address port: the URL's is kept
      {"[::1]", 8080, {"[::1]", 9002}},
      {"[::1]", 80, {"[::1]", 80}},
      {"halvex.test", 80, {"halvex.test", 80}},           // whole names only, no suffixes
      {"broken.test", 80, {"broken.test", 80}},           // a malformed line redirects nothing
      {"other.test", 80, {"other.test", 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
    EXPECT_EQ(platform::RedirectedDestination(platform::HostsFile(), c.host, c.port), c.expected);
  }
}

}  // namespace
