/*
 * Decides start-up when the program may be running on an installed machine; std::nullopt means "go
 * on with normal start-up" and a number is the exit code. "--session-of" anywhere on the line
 * serves that user's session. Otherwise, unless the machine is private, the program hands over to
 * the session's running control program or reports what the system service says.
 */
#include "control/core/installed_start.h"

#include <sys/prctl.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <stdexcept>

#include "control/core/state_server_window.h"
#include "protocol/layer_identity.h"
#include "framework/core/find_window.h"
#include "framework/core/send_message.h"
#include "platform/installed_machine.h"
#include "platform/machine_root.h"
#include "platform/service_request.h"
#include "protocol/wire.h"

namespace control {
namespace {

constexpr const char* kSessionOf = "--session-of";

std::optional<int> ServeSession(const std::vector<std::string>& args, std::size_t at) {
  // A missing value becomes "", which is refused with exit code 2.
  const std::string value = at + 1 < args.size() ? args[at + 1] : std::string();
  unsigned long user = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), user);
  // The whole value must be decimal digits no greater than 0xFFFFFFFE: "12a" fails the end check
  // and an empty value fails too.
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || user > 0xFFFFFFFEul) {
    std::cerr << "quorin7: " << kSessionOf << " needs a numeric user id\n";
    return 2;
  }
  try {
    platform::ServeSessionOf(static_cast<uid_t>(user));
  } catch (const std::exception& refused) {
    std::cerr << "quorin7: " << kSessionOf << " " << value << " refused: " << refused.what()
              << "\n  (the system service quorin7d starts the control program of each session)\n";
    return 2;
  }
  // After switching to the session, the process is marked non-dumpable and goes on with normal
  // start-up.
  prctl(PR_SET_DUMPABLE, 0);
  return std::nullopt;
}

// The session's control program, or 0 when there is none (or its folder cannot be trusted).
framework::HWND SessionControlProgram() {
  try {
    // An exception from the search counts as no control program.
    return framework::FindWindow(protocol::kWindowTitle);
  } catch (const std::exception&) {
    return 0;
  }
}

int HandOver(const std::string& line) {
  if (framework::HWND resident = SessionControlProgram()) {
    if (line.find("-nopreferences") == std::string::npos) framework::SendMessage(resident, protocol::kMsgOpenPreferences, 0, 0);
    return 0;
  }
  // With no window to hand over to, the service is asked; no answer ends with 1.
  const auto answer = platform::AskServiceForSession();
  if (!answer) {
    std::cerr << "quorin7: the filter's system service (quorin7d) does not answer; until it does, the\n"
                 "  session's web requests are stopped\n";
    return 1;
  }
  switch (*answer) {
    case platform::SessionAnswer::kUnfiltered:
      std::cout << "quorin7: this user is not filtered\n";
      return 0;
    case platform::SessionAnswer::kReady:
    case platform::SessionAnswer::kStarting:
      std::cout << "quorin7: the system service runs the control program of this session ("
                << platform::SessionAnswerWord(*answer) << ")\n";
      return 0;
  }
  // Reached only for an answer that none of the cases above lists.
  return 0;
}

}  // namespace

std::optional<int> StartOnInstalledMachine(const std::vector<std::string>& args) {
  if (auto at = std::find(args.begin(), args.end(), kSessionOf); at != args.end())
    return ServeSession(args, static_cast<std::size_t>(at - args.begin()));
  if (!platform::FollowInstalledMachineUnlessPrivate(protocol::kLayerProviderId)) return std::nullopt;
  // Searched as the control program searches its command line.
  std::string line;
  // Arguments are joined with trailing spaces so that "-install" is found by a substring test, as
  // ControlApp does; it then continues with normal start-up.
  for (const std::string& arg : args) line += arg + " ";
  if (line.find("-install") != std::string::npos) return std::nullopt;
  return HandOver(line);
}

}  // namespace control
