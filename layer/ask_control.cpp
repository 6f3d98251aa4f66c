#include "layer/ask_control.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "framework/core/find_window.h"
#include "framework/core/window_directory.h"
#include "framework/core/window_registry.h"
#include "layer/layer_process.h"
#include "layer/service_session.h"
#include "layer/time_scale.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "protocol/connection_record.h"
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
  // The lock must be held, not merely there: a process that ended without removing its lock leaves
  // it to whichever process is given its id next.
  return framework::WindowDirectory().IsAlive(framework::CurrentProcessId());
}

// The control program's window; 0 when there is none, or its folder is missing or not trusted.
framework::HWND FindStateServer() {
  try {
    return framework::FindWindow(protocol::kWindowTitle);
  } catch (const std::exception&) {
    return 0;
  }
}

enum class Found { kWindow, kNotJudged, kNone, kNotYet };

// One look for the control program's window; kNotYet while the grace for one to come up lasts.
Found LookForControlWindow(framework::HWND& window) {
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
  return since != 0 && waited >= Scaled(std::chrono::milliseconds(kControlGraceMs)) ? Found::kNone : Found::kNotYet;
}

Answer AnswerOf(const protocol::ExchangeResult& result) {
  switch (result.outcome) {
    case protocol::ExchangeOutcome::kAllowed:
      return Answer::kPass;
    case protocol::ExchangeOutcome::kBlocked:
      return Answer::kBlock;
    default:  // refused, timed out, the window went, no event
      return Answer::kNoControl;
  }
}

}  // namespace

Asking Asking::AboutConnection(const std::string& address, std::uint16_t port, bool bounded) {
  protocol::ExchangeRequest request;
  request.record = protocol::ConnectionRecord::Make(
      ProgramPath(), address, port, static_cast<std::uint32_t>(framework::CurrentProcessId()), NextRequestNumber());
  Asking asking(std::move(request));
  asking.Begin(bounded);
  return asking;
}

Asking Asking::AboutText(const std::string& text, bool bounded) {
  protocol::ExchangeRequest request;
  request.pid_text = std::to_string(framework::CurrentProcessId());
  request.request_number = NextRequestNumber();
  request.text = text;
  Asking asking(std::move(request));
  asking.Begin(bounded);
  return asking;
}

void Asking::Begin(bool bounded) {
  const auto started = Clock::now();
  Found found = LookForControlWindow(request_.window);
  while (found == Found::kNotYet) {
    if (bounded) return;  // the thread that finishes the question waits for the window
    std::this_thread::sleep_for(kPollInterval);
    found = LookForControlWindow(request_.window);
  }
  if (found == Found::kNotJudged) {
    DebugLine("not judged: one of the system's own programs, or a user not filtered");
    answer_ = Answer::kPass;
    return;
  }
  if (found == Found::kNone) {
    DebugLine("no control program");
    answer_ = Answer::kNoControl;
    return;
  }
  const auto verdict_wait = static_cast<std::uint32_t>(Scaled(std::chrono::milliseconds(kVerdictTimeoutMs)).count());
  request_.timeout_ms = verdict_wait;
  request_.wait_while_asking = true;
  protocol::ExchangeStep step;
  if (Debugging()) step = [](const std::string& line) { DebugLine(line); };
  exchange_ = protocol::Exchange::Start(request_, bounded ? kNonBlockingWaitMs : verdict_wait, std::move(step));
  if (bounded) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    exchange_->Wait(spent >= kNonBlockingWaitMs ? 0 : kNonBlockingWaitMs - static_cast<std::uint32_t>(spent));
  } else {
    exchange_->Wait(platform::kInfinite);
  }
  if (exchange_->Over()) answer_ = AnswerOf(exchange_->result());
}

void Asking::Finish() {
  if (answer_) return;
  if (!exchange_) {
    Begin(/*bounded=*/false);
    return;
  }
  exchange_->Wait(platform::kInfinite);
  answer_ = AnswerOf(exchange_->result());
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
