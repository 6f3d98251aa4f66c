/*
 * Reads the hosts file into pairs of source and target host with an optional port, dropping any
 * line that does not parse. Two uses share that one reader. ReadHostRedirects turns the pairs into
 * curl connect-to strings. RedirectedDestination returns the first pair matching a host and port.
 */
#include "platform/host_redirects.h"

#include <strings.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "platform/machine_root.h"

namespace platform {
namespace {

struct HostPort {
  std::string host;
  std::string port;
};

bool IsPort(const std::string& text) {
  // The length limit of five runs before std::stoi, so the conversion cannot overflow. "65536"
  // passes the digit check and is refused by the range test, while "0" is accepted.
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return std::stoi(text) <= 65535;
}

// "host", "host:port", "[v6]" or "[v6]:port"; nullopt for anything else.
std::optional<HostPort> ParseHostPort(const std::string& field) {
  HostPort result;
  std::string rest;
  if (field.starts_with('[')) {
    auto close = field.find(']');
    // A close at position 1 means "[]", an empty address.
    if (close == std::string::npos || close == 1) return std::nullopt;
    // The brackets stay in the host: "[::1]:8080" gives host "[::1]" and port "8080".
    result.host = field.substr(0, close + 1);
    rest = field.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
  } else {
    // Only the first colon splits. "a:b:c" gives host "a" and port "b:c", which is not a port, so
    // the field is refused.
    auto colon = field.find(':');
    result.host = field.substr(0, colon);
    if (colon != std::string::npos) rest = field.substr(colon);
    if (result.host.empty() || result.host.find_first_of("[]") != std::string::npos)
      return std::nullopt;
  }
  if (!rest.empty()) {
    // "host:" leaves an empty port, which IsPort refuses, so a trailing colon spoils the field.
    result.port = rest.substr(1);
    if (!IsPort(result.port)) return std::nullopt;
  }
  return result;
}

struct Redirect {
  HostPort from;
  HostPort to;
};

// The well-formed lines of `hosts_file`, in file order.
std::vector<Redirect> ReadRedirects(const std::filesystem::path& hosts_file) {
  std::vector<Redirect> redirects;
  std::ifstream in(hosts_file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string from, to, extra;
    // "#" is recognised only at the start of the first field. A comment after two fields makes a
    // third field, and the line is dropped.
    if (!(fields >> from) || from.starts_with('#')) continue;
    if (!(fields >> to) || (fields >> extra)) continue;
    auto source = ParseHostPort(from);
    auto target = ParseHostPort(to);
    if (!source || !target) continue;
    redirects.push_back({*source, *target});
  }
  return redirects;
}

}  // namespace

std::vector<std::string> ReadHostRedirects(const std::filesystem::path& hosts_file) {
  std::vector<std::string> entries;
  for (const Redirect& r : ReadRedirects(hosts_file))
    entries.push_back(r.from.host + ":" + r.from.port + ":" + r.to.host + ":" + r.to.port);
  return entries;
}

Destination RedirectedDestination(const std::filesystem::path& hosts_file, const std::string& host, int port) {
  for (const Redirect& r : ReadRedirects(hosts_file)) {
    if (strcasecmp(r.from.host.c_str(), host.c_str()) != 0) continue;
    // std::stoi cannot throw here, because ParseHostPort let only 1 to 5 digits through.
    if (!r.from.port.empty() && std::stoi(r.from.port) != port) continue;
    return {r.to.host, r.to.port.empty() ? port : std::stoi(r.to.port)};
  }
  return {host, port};
}

std::filesystem::path HostsFile() { return MachineRoot() / "hosts"; }

}  // namespace platform
