#include "layer/ask_control.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "framework/core/find_window.h"
#include "framework/core/window_directory.h"
#include "framework/core/window_registry.h"
#include "layer/layer_process.h"
#include "layer/service_session.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "protocol/connection_record.h"
#include "protocol/exchange.h"
#include "protocol/settings_key.h"
#include "protocol/wire.h"

namespace layer {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(100);

// Since when lookups have found no control program (Clock ticks; 0: the last lookup found one).
// Requests wait for one to come up only until kControlGraceMs after that first miss.
std::atomic<Clock::rep> missing_since{0};

bool ServesOwnWindows() {
  // On the installed machine nothing in a folder of the user's counts: only the service's user and
  // root, which are never filtered, run the system's own programs.
  if (platform::FollowsInstalledMachine()) {
    const auto service = platform::InstalledService();
    return geteuid() == 0 || (service && geteuid() == service->uid);
  }
  std::error_code ec;
  return std::filesystem::exists(framework::WindowDirectory().LockPath(framework::CurrentProcessId()), ec);
}

// The control program's window; 0 when there is none, or its folder is missing or not trusted.
framework::HWND FindStateServer() {
  try {
    return framework::FindWindow(protocol::kWindowTitle);
  } catch (const std::exception&) {
    return 0;
  }
}

enum class Found { kWindow, kNotJudged, kNone };

Found FindControlWindow(framework::HWND& window) {
  for (;;) {
    window = FindStateServer();
    if (window != 0) {
      missing_since = 0;
      return Found::kWindow;
    }
    if (ServesOwnWindows() || (platform::FollowsInstalledMachine() && UserUnfiltered())) return Found::kNotJudged;
    Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep expected = 0;
    missing_since.compare_exchange_strong(expected, now);
    Clock::rep since = missing_since.load();
    auto waited = Clock::duration(now - since);
    if (since != 0 && waited >= std::chrono::milliseconds(kControlGraceMs)) return Found::kNone;
    std::this_thread::sleep_for(kPollInterval);
  }
}

Answer Ask(protocol::ExchangeRequest& request) {
  Found found = FindControlWindow(request.window);
  if (found == Found::kNotJudged) return Answer::kPass;
  if (found == Found::kNone) {
    DebugLine("no control program");
    return Answer::kNoControl;
  }
  request.timeout_ms = kVerdictTimeoutMs;
  request.wait_while_asking = true;
  std::function<void(const std::string&)> step;
  if (Debugging()) step = [](const std::string& line) { DebugLine(line); };
  protocol::ExchangeResult result = protocol::RunExchange(request, step);
  switch (result.outcome) {
    case protocol::ExchangeOutcome::kAllowed:
    case protocol::ExchangeOutcome::kRefused:
      return Answer::kPass;
    case protocol::ExchangeOutcome::kBlocked:
      return Answer::kBlock;
    default:
      return Answer::kNoControl;
  }
}

}  // namespace

Answer AskAboutConnection(const std::string& address, std::uint16_t port) {
  protocol::ExchangeRequest request;
  request.record = protocol::ConnectionRecord::Make(
      ProgramPath(), address, port, static_cast<std::uint32_t>(framework::CurrentProcessId()), NextRequestNumber());
  return Ask(request);
}

Answer AskAboutText(const std::string& text) {
  protocol::ExchangeRequest request;
  request.pid_text = std::to_string(framework::CurrentProcessId());
  request.request_number = NextRequestNumber();
  request.text = text;
  return Ask(request);
}

bool FailOpen() {
  // The installed machine's settings are the service's to read; it fails closed.
  if (platform::FollowsInstalledMachine()) return false;
  std::error_code ec;
  if (!std::filesystem::exists(platform::MachineRootPath() / "registry.db", ec)) return false;
  platform::RegistryKey key;
  if (key.Open(protocol::kSettingsKey, platform::KEY_READ) != platform::ERROR_SUCCESS) return false;
  platform::DWORD value = 0;
  return key.QueryDword(protocol::kLayerFailOpenValue, value) == platform::ERROR_SUCCESS && value != 0;
}

}  // namespace layer
