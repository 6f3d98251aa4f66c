#include "protocol/exchange.h"

#include <algorithm>
#include <array>

#include "framework/core/find_window.h"
#include "framework/core/send_message.h"
#include "platform/lenient_number.h"
#include "platform/named_event.h"
#include "protocol/event_name.h"
#include "protocol/text_form.h"
#include "protocol/wire.h"

namespace protocol {
namespace {

// A wait on the event is cut into slices so that a control program that ends meanwhile is noticed
// at once instead of after the whole time-out.
constexpr std::uint32_t kLivenessSliceMs = 1000;

// Waits for the event while the window lives: kSignaled, kTimedOut after `timeout_ms` (kInfinite:
// no limit), or kFailed when the window is gone or the wait fails.
platform::WaitResult WaitWhileAlive(platform::NamedEvent& event, framework::HWND window, std::uint32_t timeout_ms) {
  std::uint32_t waited = 0;
  for (;;) {
    std::uint32_t slice = timeout_ms == platform::kInfinite ? kLivenessSliceMs
                                                            : std::min(kLivenessSliceMs, timeout_ms - waited);
    platform::WaitResult result = event.Wait(slice);
    if (result != platform::WaitResult::kTimedOut) return result;
    if (timeout_ms != platform::kInfinite) {
      waited += slice;
      if (waited >= timeout_ms) return platform::WaitResult::kTimedOut;
    }
    if (!framework::IsWindow(window)) return platform::WaitResult::kFailed;
  }
}

// What names the request on both sides: its event and the verdict query's parameters.
struct RequestKey {
  std::string event_name;
  framework::WPARAM process_id;
  framework::LPARAM request_number;
};

RequestKey KeyOf(const ExchangeRequest& request) {
  if (request.record) {
    const auto process_id = static_cast<std::int32_t>(request.record->processId);
    return {EventName(process_id, request.record->requestNumber),
            static_cast<framework::WPARAM>(static_cast<std::uint32_t>(process_id)), request.record->requestNumber};
  }
  return {EventName(request.pid_text, request.request_number),
          static_cast<framework::WPARAM>(static_cast<std::uint32_t>(platform::AtoiLike(request.pid_text))),
          request.request_number};
}

}  // namespace

std::optional<std::string> WebRequestText(const std::string& url) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
  std::string rest = url.substr(scheme.size());
  std::size_t slash = rest.find('/');
  std::string host = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  if (host.empty()) return std::nullopt;
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

ExchangeResult RunExchange(const ExchangeRequest& request, const std::function<void(const std::string&)>& step) {
  auto say = [&step](const std::string& line) {
    if (step) step(line);
  };
  ExchangeResult result;
  const RequestKey key = KeyOf(request);
  framework::HWND window = request.window != 0 ? request.window : framework::FindWindow(kWindowTitle);
  if (window == 0) {
    say(std::string("no ") + kWindowTitle + " window");
    result.outcome = ExchangeOutcome::kNoWindow;
    return result;
  }
  // A control program of an earlier build, still running after an upgrade, looks for the event as a file.
  const auto store =
      framework::OpensObjectsFromTable(window) ? platform::ObjectStore::kTable : platform::ObjectStore::kFile;
  platform::NamedEvent event = platform::NamedEvent::Create(key.event_name, /*manual_reset=*/false,
                                                            /*initially_set=*/false, store);
  if (!event.IsValid()) {
    say("cannot create event " + key.event_name + ": " + event.Error().message());
    result.outcome = ExchangeOutcome::kEventFailed;
    return result;
  }
  say("event " + key.event_name);

  std::string payload;
  std::array<unsigned char, ConnectionRecord::kSize> record_bytes{};
  framework::COPYDATASTRUCT data;
  if (request.record) {
    record_bytes = request.record->ToBytes();
    data.dwData = 0;
    data.cbData = static_cast<framework::DWORD>(record_bytes.size());
    data.lpData = record_bytes.data();
    say("send record form: " + request.record->ProgramPath() + " -> " + request.record->Address() + ":" +
        std::to_string(request.record->port));
  } else {
    payload = TextForm{request.pid_text, request.text.value_or("")}.Payload();
    data.dwData = static_cast<framework::ULONG_PTR>(static_cast<std::uint32_t>(request.request_number));
    data.cbData = static_cast<framework::DWORD>(payload.size());
    data.lpData = payload.data();
    say("send text form, " + std::to_string(payload.size()) + " bytes");
  }
  const auto started = std::chrono::steady_clock::now();
  result.accepted = framework::SendMessage(window, framework::WM_COPYDATA, 0,
                                           reinterpret_cast<framework::LPARAM>(&data));
  say("accepted: " + std::to_string(result.accepted));
  if (result.accepted == 0) {
    // A send to a control program that ended meanwhile also gives 0: that is no refusal.
    result.outcome = framework::IsWindow(window) ? ExchangeOutcome::kRefused : ExchangeOutcome::kNoWindow;
    return result;
  }
  bool asking = false;
  for (;;) {
    std::uint32_t timeout = asking && request.wait_while_asking ? platform::kInfinite : request.timeout_ms;
    platform::WaitResult waited = WaitWhileAlive(event, window, timeout);
    if (waited == platform::WaitResult::kFailed) {
      say("the control program's window is gone");
      result.outcome = ExchangeOutcome::kNoWindow;
      return result;
    }
    if (waited != platform::WaitResult::kSignaled) {
      say("timed out after " + std::to_string(request.timeout_ms) + " ms");
      result.outcome = ExchangeOutcome::kTimedOut;
      return result;
    }
    result.final_verdict = static_cast<std::int32_t>(
        framework::SendMessage(window, kMsgQueryVerdict, key.process_id, key.request_number));
    say("verdict: " + std::to_string(result.final_verdict));
    if (result.final_verdict != kVerdictAsking) break;
    asking = true;
  }
  result.latency = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  result.outcome = result.final_verdict == kVerdictBlock ? ExchangeOutcome::kBlocked : ExchangeOutcome::kAllowed;
  return result;
}

}  // namespace protocol
