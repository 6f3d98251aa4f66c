// filter-service: the stand-in filtering service. Serves the endpoints of the real service from an
// accounts file on one loopback address (see --help).
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "outside/service/accounts.h"
#include "outside/service/challenge_code.h"
#include "outside/service/query_handler.h"
#include "outside/service/raw_target_server.h"
#include "outside/service/request_recorder.h"
#include "outside/service/service_state.h"
#include "outside/service/support_endpoints.h"

namespace {

using namespace outside;

constexpr const char* kUsage =
    "usage: filter-service --accounts FILE [--listen ADDRESS:PORT] [--log FILE]\n"
    "       filter-service --accounts FILE --challenge-code GROUP CHALLENGE\n"
    "\n"
    "The stand-in filtering service: accounts, users, policies and site categories from a JSON\n"
    "accounts file (see outside/service/demo-accounts.json).\n"
    "\n"
    "  --accounts FILE    the accounts file; a bad file is reported and the service does not start\n"
    "  --listen A:P       address and port to serve on (default 127.0.0.1:0); port 0 picks a free\n"
    "                     port. The first line on standard output is \"listening on A:P\".\n"
    "  --log FILE         append review, account and challenge requests to FILE, one JSON per line\n"
    "  --challenge-code GROUP CHALLENGE\n"
    "                     print the response code of CHALLENGE for GROUP (HMAC-SHA256 keyed by the\n"
    "                     group's secret, 8 digits) and exit\n"
    "  --help             show this text\n"
    "\n"
    "Endpoints: /v700.php, /v7/master/cats.asp, /v7/master/sitereview.asp,\n"
    "/v7/corvane/cancel.asp, /v7/corvane/challenge.asp; for tests, the recorded requests as JSON:\n"
    "/_stand-in/reviews, /_stand-in/account-requests, /_stand-in/challenges.\n"
    "Each request is logged on standard error in one line.\n";

// When `challenge` is set, Run prints a code and never starts the server.
struct Options {
  bool help = false;
  std::string accounts;
  std::string listen = "127.0.0.1:0";
  std::string log;
  std::optional<std::pair<std::string, std::string>> challenge;
};

struct UsageError {
  std::string message;
};

Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  // Returns a reference into args and advances i past the value.
  auto value = [&](size_t& i) -> const std::string& {
    if (i + 1 >= args.size()) throw UsageError{args[i] + " needs a value"};
    return args[++i];
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--accounts") {
      options.accounts = value(i);
    } else if (arg == "--listen") {
      options.listen = value(i);
    } else if (arg == "--log") {
      options.log = value(i);
    } else if (arg == "--challenge-code") {
      // The group is read in its own statement, so it is consumed before the challenge. Two
      // value(i) calls in one argument list would be evaluated in an unspecified order.
      const std::string& group = value(i);
      options.challenge.emplace(group, value(i));
    } else {
      throw UsageError{"unknown argument " + arg};
    }
  }
  // With --help, a missing --accounts is not an error.
  if (!options.help && options.accounts.empty()) throw UsageError{"--accounts FILE is required"};
  return options;
}

struct ListenAddress {
  std::string host;     // as given to bind ("::1")
  std::string printed;  // as shown ("[::1]")
  int port = 0;
};

ListenAddress ParseListen(const std::string& text) {
  // The last colon separates the port, so "[::1]:8080" gives printed "[::1]" and host "::1". A
  // leading colon, meaning no address, is rejected.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) throw UsageError{"--listen needs ADDRESS:PORT, not " + text};
  ListenAddress address;
  address.printed = text.substr(0, colon);
  address.host = address.printed;
  if (address.host.size() > 2 && address.host.front() == '[' && address.host.back() == ']') {
    address.host = address.host.substr(1, address.host.size() - 2);
  }
  std::string port = text.substr(colon + 1);
  // Allowing at most five digits keeps stoi from throwing before the 65535 check. "", "8x" and
  // "70000" all fail.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535) {
    throw UsageError{"--listen needs a port from 0 to 65535, not " + port};
  }
  address.port = std::stoi(port);
  return address;
}

// The request line for the log, with the value of every GPW= piece hidden.
std::string LoggedTarget(std::string target) {
  // Each GPW= value, up to the next '&' or the end, becomes "***", and the search resumes after
  // the stars. For example, "/v700.php?GN=a&GPW=pw&X=1" becomes "...GPW=***&X=1".
  for (size_t at = target.find("GPW="); at != std::string::npos; at = target.find("GPW=", at)) {
    at += 4;
    size_t end = std::min(target.find('&', at), target.size());
    target.replace(at, end - at, "***");
  }
  return target;
}

// The library takes route paths as regular expressions; "." must match only itself.
std::string RoutePattern(const std::string& path) {
  std::string pattern;
  // Example: "/v700.php" becomes "/v700\.php". Every other character is copied unchanged.
  for (char c : path) pattern += c == '.' ? std::string("\\.") : std::string(1, c);
  return pattern;
}

// Registers each endpoint and each recorded-request listing, then sets the request logger. The
// handlers hold `state` and `recorder` by reference, and Run keeps both alive until listening
// ends.
void Serve(RawTargetServer& server, ServiceState& state, RequestRecorder& recorder) {
  using Handler = std::function<EndpointAnswer(std::string_view query)>;
  const std::map<std::string, Handler> endpoints = {
      {"/v700.php", [&](auto q) { return EndpointAnswer{AnswerServiceQuery(state, q)}; }},
      {"/v7/master/cats.asp", [&](auto q) { return AnswerCategoryNames(state, q); }},
      {"/v7/master/sitereview.asp", [&](auto q) { return AnswerSiteReview(state, recorder, q); }},
      {"/v7/corvane/cancel.asp", [&](auto q) { return AnswerAccountRequest(state, recorder, q); }},
      {"/v7/corvane/challenge.asp", [&](auto q) { return AnswerChallenge(state, recorder, q); }},
  };
  const std::map<std::string, std::string> recorded = {
      {"/_stand-in/reviews", "review"},
      {"/_stand-in/account-requests", "account"},
      {"/_stand-in/challenges", "challenge"},
  };
  for (const auto& [path, handler] : endpoints) {
    // `handler` is copied into each route, so the route stays valid after the local map is gone.
    server.Get(RoutePattern(path), [handler](const httplib::Request& request, httplib::Response& response) {
      // The handler gets the raw query string, not the library's parsed parameters.
      EndpointAnswer answer = handler(RawTargetServer::RawQuery(request));
      response.set_content(answer.body, answer.content_type);
    });
  }
  for (const auto& [path, kind] : recorded) {
    server.Get(RoutePattern(path), [&recorder, kind](const httplib::Request&, httplib::Response& response) {
      response.set_content(
          recorder.Records(kind).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
          "application/json");
    });
  }
  server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    // The target is passed through LoggedTarget so that group passwords never reach standard
    // error.
    std::string line = request.method + " " + LoggedTarget(RawTargetServer::RawTarget(request)) + " " +
                       std::to_string(response.status) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  });
}

int Run(const Options& options) {
  Accounts accounts = LoadAccounts(options.accounts);
  // Challenge mode still loads and checks the whole accounts file, so a bad file fails here too.
  if (options.challenge) {
    const auto& [group_name, challenge] = *options.challenge;
    const Group* group = accounts.FindGroup(group_name);
    if (!group) throw std::runtime_error("no group " + group_name + " in " + options.accounts);
    if (group->secret.empty()) throw std::runtime_error("group " + group_name + " has no secret");
    // A malformed challenge is a usage error and exits with 2; an unknown group or a missing
    // secret exits with 1.
    if (!IsValidChallenge(challenge)) throw UsageError{"a challenge is 1 to 64 of A-Z, a-z, 0-9 and -"};
    std::cout << ChallengeCode(group->secret, challenge) << std::endl;
    return 0;
  }
  ListenAddress address = ParseListen(options.listen);
  ServiceState state(std::move(accounts));
  RequestRecorder recorder(options.log);

  // Signals are taken by one thread that stops the server; every other thread has them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // The signals are blocked before any other thread exists, so the threads started later inherit
  // the mask and only sigwait receives the signals.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A write to a client that has closed its connection then fails with an error instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);

  RawTargetServer server;
  // SO_REUSEADDR alone: the library's default SO_REUSEPORT would let a second service bind the
  // same port and silently take part of the requests.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  Serve(server, state, recorder);
  int port = address.port;
  // With port 0 the library picks a free port and returns it, or -1 on failure. A failed fixed
  // bind is mapped to -1 as well.
  if (port == 0) {
    port = server.bind_to_any_port(address.host);
  } else if (!server.bind_to_port(address.host, port)) {
    port = -1;
  }
  if (port < 0) {
    std::cerr << "filter-service: cannot listen on " << options.listen << "\n";
    return 1;
  }
  // std::endl flushes, so a process reading standard output sees the chosen port before the first
  // request.
  std::cout << "listening on " << address.printed << ":" << port << std::endl;

  // The detached thread only stops the server. After that, listen_after_bind returns and Run
  // finishes.
  std::thread([&server, stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    // stop() does nothing to a server that has not started listening yet; a signal that comes
    // right after start-up must not be lost.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
  }).detach();
  // Blocks while serving; returns 0 when listening ends normally after stop().
  return server.listen_after_bind() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // argv[0] is left out of the parsed arguments.
    Options options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::cout << kUsage;
      return 0;
    }
    return Run(options);
  } catch (const UsageError& e) {
    std::cerr << "filter-service: " << e.message << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "filter-service: " << e.what() << "\n";
    return 1;
  }
}
