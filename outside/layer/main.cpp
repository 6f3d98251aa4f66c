// layer-client: the socket layer's side of the layer protocol, for tests, the demo and load runs.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/installed_machine.h"
#include "protocol/connection_record.h"
#include "protocol/exchange.h"
#include "protocol/layer_identity.h"

namespace {

using protocol::ExchangeOutcome;

// Printed for --help, and after the message on every usage error. The exit codes listed here are
// the ones ExitCode and main return.
constexpr const char* kUsage =
    "usage: layer-client [--pid PID] [--number N] [--timeout MS] REQUEST\n"
    "       layer-client ... --count N [--concurrency C] REQUEST\n"
    "\n"
    "Asks the resident control program (window \"StateServer\") to judge one request, as the\n"
    "socket layer does, printing each step and every verdict read. It finds the control program\n"
    "as quorin7 does: on the installed machine the one the system service runs for this user,\n"
    "unless QUORIN7_MACHINE names a private root.\n"
    "\n"
    "REQUEST is one of:\n"
    "  --text TEXT            text form: the request text as sent by a program\n"
    "  --get URL              text form with \"GET /path HTTP/1.1\\r\\nHost: host\\r\\n\\r\\n\"\n"
    "  --connect ADDR:PORT --program PATH\n"
    "                         record form: a raw connection opened by the program PATH\n"
    "\n"
    "  --pid PID              process id written into the request (default: this process)\n"
    "  --number N             request number (default 1; with --count, the first of N numbers)\n"
    "  --timeout MS           how long to wait for each verdict signal (default 130000)\n"
    "  --count N              send N requests and print latency percentiles\n"
    "  --concurrency C        with --count: C requests in flight at once (default 1)\n"
    "  --help                 show this text\n"
    "\n"
    "Exit code: 0 allowed (any non-zero verdict), 1 blocked (verdict 0), 2 refused, 3 timed out,\n"
    "4 usage or other error. With --count: 0 when every request got a verdict, else the code of\n"
    "the first request that did not.\n";

// `text` holds the finished request text for both --text and --get; `connect` and `program` belong
// to the record form. A count of 0 means one exchange with its steps printed, and any positive
// count means a load run.
struct Options {
  std::string pid_text = std::to_string(::getpid());
  std::int32_t number = 1;
  std::uint32_t timeout_ms = protocol::kDefaultVerdictWaitMs;
  std::optional<std::string> text;
  std::optional<std::string> connect;
  std::optional<std::string> program;
  int count = 0;
  int concurrency = 1;
};

struct UsageError {
  std::string message;
};

// The whole value must be a number: trailing characters ("12x") or a value std::stol rejects both
// become a UsageError that names the option. Callers narrow the result with static_cast to their
// field's type.
long Number(const std::string& option, const std::string& value) {
  try {
    std::size_t used = 0;
    long n = std::stol(value, &used);
    if (used == value.size()) return n;
  } catch (const std::exception&) {
  }
  throw UsageError{option + " needs a number, not \"" + value + "\""};
}

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Consumes the next argument and advances i past it, so a value that begins with "--" is still
    // taken as the value.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
      return argv[++i];
    };
    // Exits at once, so arguments after --help are never checked.
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (arg == "--pid") {
      options.pid_text = value();
    } else if (arg == "--number") {
      options.number = static_cast<std::int32_t>(Number(arg, value()));
    } else if (arg == "--timeout") {
      options.timeout_ms = static_cast<std::uint32_t>(Number(arg, value()));
    } else if (arg == "--text") {
      options.text = value();
    } else if (arg == "--get") {
      std::string url = value();
      // WebRequestText returns an empty optional for a URL it cannot turn into request text, which
      // would leave `text` unset.
      options.text = protocol::WebRequestText(url);
      if (!options.text) throw UsageError{"--get needs an http:// address, not \"" + url + "\""};
    } else if (arg == "--connect") {
      options.connect = value();
    } else if (arg == "--program") {
      options.program = value();
    } else if (arg == "--count") {
      options.count = static_cast<int>(Number(arg, value()));
    } else if (arg == "--concurrency") {
      options.concurrency = static_cast<int>(Number(arg, value()));
    } else {
      throw UsageError{"unknown argument " + arg};
    }
  }
  // Exactly one form must be given. --text and --get share `text`, so when both appear the later
  // one wins.
  if (options.text.has_value() == options.connect.has_value()) {
    throw UsageError{"give exactly one request: --text, --get or --connect"};
  }
  if (options.connect.has_value() != options.program.has_value()) {
    throw UsageError{"--connect and --program go together"};
  }
  // A count of 0 is allowed and selects the single run.
  if (options.count < 0 || options.concurrency < 1) throw UsageError{"--count >= 0, --concurrency >= 1"};
  return options;
}

protocol::ExchangeRequest BuildRequest(const Options& options, std::int32_t number) {
  protocol::ExchangeRequest request;
  request.pid_text = options.pid_text;
  request.request_number = number;
  request.timeout_ms = options.timeout_ms;
  if (options.text) {
    request.text = options.text;
    return request;
  }
  const std::string& target = *options.connect;
  // Splitting at the last colon lets "::1:80" give address "::1" and port 80.
  std::size_t colon = target.rfind(':');
  if (colon == std::string::npos) throw UsageError{"--connect needs ADDRESS:PORT"};
  std::string address = target.substr(0, colon);
  using protocol::ConnectionRecord;
  // A length equal to the record's field size is rejected as well as a longer one.
  if (address.size() >= ConnectionRecord::kAddressSize ||
      options.program->size() >= ConnectionRecord::kProgramPathSize) {
    throw UsageError{"address or program path too long for the connection record"};
  }
  const auto port = static_cast<std::uint16_t>(Number("--connect port", target.substr(colon + 1)));
  // The record stores the pid as a number. A --pid that std::stoul cannot read ends in main's
  // std::exception handler with exit code 4.
  request.record = ConnectionRecord::Make(*options.program, address, port,
                                          static_cast<std::uint32_t>(std::stoul(options.pid_text)), number);
  return request;
}

// Any outcome not listed here exits with 4, the same code as a usage error.
int ExitCode(ExchangeOutcome outcome) {
  switch (outcome) {
    case ExchangeOutcome::kAllowed: return 0;
    case ExchangeOutcome::kBlocked: return 1;
    case ExchangeOutcome::kRefused: return 2;
    case ExchangeOutcome::kTimedOut: return 3;
    default: return 4;
  }
}

// Each step is printed as it happens through the callback; a verdict word follows only for the two
// outcomes that carry a verdict.
int RunOne(const Options& options) {
  auto result = protocol::RunExchange(BuildRequest(options, options.number),
                                          [](const std::string& line) { std::cout << line << std::endl; });
  if (result.outcome == ExchangeOutcome::kAllowed) std::cout << "allowed" << std::endl;
  if (result.outcome == ExchangeOutcome::kBlocked) std::cout << "blocked" << std::endl;
  return ExitCode(result.outcome);
}

int RunLoad(const Options& options) {
  std::atomic<int> next{0};
  std::mutex mutex;
  std::vector<double> latencies_ms;
  int first_failure = 0;
  int allowed = 0, blocked = 0, failed = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < options.concurrency; ++t) {
    threads.emplace_back([&] {
      // next++ hands each index from 0 to count-1 to exactly one thread. For example, count 5 with
      // concurrency 2 sends request numbers number to number+4, split between the threads in the
      // order they take them.
      for (int i = next++; i < options.count; i = next++) {
        auto result = protocol::RunExchange(BuildRequest(options, options.number + i));
        // One lock guards all counters and the latency list. RunExchange runs outside the lock, so
        // exchanges overlap.
        std::lock_guard lock(mutex);
        if (result.outcome == ExchangeOutcome::kAllowed || result.outcome == ExchangeOutcome::kBlocked) {
          (result.outcome == ExchangeOutcome::kAllowed ? allowed : blocked)++;
          // Only exchanges that got a verdict add a latency; the others only count as failures.
          latencies_ms.push_back(result.latency.count() / 1000.0);
        } else {
          ++failed;
          // Keeps the code of whichever failing exchange takes the lock first. With more than one
          // thread, that need not be the lowest request number.
          if (first_failure == 0) first_failure = ExitCode(result.outcome);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::sort(latencies_ms.begin(), latencies_ms.end());
  auto percentile = [&](double p) {
    // Returns 0.0 when no exchange got a verdict, which also keeps size() - 1 from wrapping
    // around.
    if (latencies_ms.empty()) return 0.0;
    // Nearest rank, rounded half up. With 10 sorted latencies, p90 picks index 0.9*9+0.5 = 8.6,
    // which gives 8; p=1.0 picks the last one, the maximum.
    std::size_t at = static_cast<std::size_t>(p * static_cast<double>(latencies_ms.size() - 1) + 0.5);
    return latencies_ms[at];
  };
  std::printf("requests %d allowed %d blocked %d failed %d\n", options.count, allowed, blocked, failed);
  std::printf("latency ms p50 %.3f p90 %.3f p99 %.3f max %.3f\n", percentile(0.5), percentile(0.9),
              percentile(0.99), percentile(1.0));
  return first_failure;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options = Parse(argc, argv);
    // Runs only after parsing, so --help and usage errors never depend on finding the machine.
    platform::FollowInstalledMachineUnlessPrivate(protocol::kLayerProviderId);
    return options.count > 0 ? RunLoad(options) : RunOne(options);
  } catch (const UsageError& error) {
    std::cerr << "layer-client: " << error.message << "\n" << kUsage;
    return 4;
  } catch (const std::exception& error) {
    std::cerr << "layer-client: " << error.what() << "\n";
    return 4;
  }
}
