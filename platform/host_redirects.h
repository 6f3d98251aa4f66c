#pragma once
// Host redirections: the machine's `hosts` file (under the machine root) points a host, or a host
// and port, at another address, the way the HTTP client's connect-to works: the request keeps its
// URL and Host header, only the connection goes elsewhere. This is how the service host is pointed
// at a stand-in service.
//
// The HTTP client hands the redirections to curl as connect-to entries; the browser engine's
// forwarding proxy applies them itself with RedirectedDestination, which picks an entry as curl does.
//
// File format, one redirection a line:  HOST[:PORT] ADDRESS[:PORT]
// Fields are separated by blanks or tabs; blank lines and lines whose first non-blank character is
// "#" are ignored, and so is any line that is not exactly two well-formed fields. IPv6 addresses
// are written in brackets ("[::1]:8080"). Without a HOST port the redirection applies to every
// port; without an ADDRESS port the URL's port is kept.
//
// Stateless and thread-safe: the file is read on each call (it is a few lines).
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// The redirections of `hosts_file` as connect-to entries "HOST:PORT:ADDRESS:PORT" (empty ports
// where the file gives none), in file order. A missing or unreadable file gives none.
std::vector<std::string> ReadHostRedirects(const std::filesystem::path& hosts_file);

// Where a connection to `host` (as a URL writes it: a name, an IPv4 address or a bracketed IPv6
// address) and `port` goes by the redirections of `hosts_file`: the first one whose HOST equals
// `host` ignoring case and whose port, if it has one, equals `port`; its ADDRESS, with `port` where
// it gives no port. Without a matching redirection, `host` and `port` themselves.
struct Destination {
  std::string host;  // IPv6 addresses in brackets, as in the file
  int port = 0;
  bool operator==(const Destination&) const = default;
};
Destination RedirectedDestination(const std::filesystem::path& hosts_file, const std::string& host, int port);

// The machine's hosts file: `hosts` under the machine root.
std::filesystem::path HostsFile();

}  // namespace platform
