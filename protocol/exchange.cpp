/*
 * Runs the client side of one request. Start finds the window, creates the named event keyed by
 * KeyOf, sends the payload by WM_COPYDATA and records the acceptance. Wait then waits on the event
 * in slices, checking the window between them, and on each signal queries the verdict, waiting
 * again after kVerdictAsking. End records the outcome, marks the exchange over and closes the
 * event, so a later Wait returns at once. RunExchange joins the two without a limit of its own.
 */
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

// What names the request on both sides: its event and the verdict query's parameters.
struct RequestKey {
  std::string event_name;
  framework::WPARAM process_id;
  framework::LPARAM request_number;
};

RequestKey KeyOf(const ExchangeRequest& request) {
  if (request.record) {
    // The unsigned process id is read as signed for the name, then turned back to 32 unsigned bits
    // for WPARAM: processId 0xFFFFFFFF names "->-1->" and is queried as 4294967295, not
    // sign-extended.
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

void Exchange::Say(const std::string& line) const {
  if (step_) step_(line);
}

void Exchange::End(ExchangeOutcome outcome) {
  result_.outcome = outcome;
  over_ = true;
  event_.Close();
}

Exchange Exchange::Start(const ExchangeRequest& request, std::uint32_t accept_wait_ms, ExchangeStep step) {
  Exchange exchange;
  exchange.request_ = request;
  exchange.step_ = std::move(step);
  const RequestKey key = KeyOf(request);
  exchange.process_id_ = key.process_id;
  exchange.request_number_ = key.request_number;
  framework::HWND& window = exchange.request_.window;
  // Written into the exchange's own copy so that Wait's IsWindow checks and verdict queries use
  // the window found here.
  if (window == 0) window = framework::FindWindow(kWindowTitle);
  if (window == 0) {
    exchange.Say(std::string("no ") + kWindowTitle + " window");
    exchange.End(ExchangeOutcome::kNoWindow);
    return exchange;
  }
  // A control program of an earlier build, still running after an upgrade, looks for the event as a file.
  const auto store =
      framework::OpensObjectsFromTable(window) ? platform::ObjectStore::kTable : platform::ObjectStore::kFile;
  exchange.event_ = platform::NamedEvent::Create(key.event_name, /*manual_reset=*/false, /*initially_set=*/false, store);
  if (!exchange.event_.IsValid()) {
    exchange.Say("cannot create event " + key.event_name + ": " + exchange.event_.Error().message());
    exchange.End(ExchangeOutcome::kEventFailed);
    return exchange;
  }
  exchange.Say("event " + key.event_name);

  std::string payload;
  // Both buffers live outside the branches because data.lpData points into one of them until
  // SendMessageTimeout returns.
  std::array<unsigned char, ConnectionRecord::kSize> record_bytes{};
  framework::COPYDATASTRUCT data;
  if (request.record) {
    record_bytes = request.record->ToBytes();
    data.dwData = 0;
    data.cbData = static_cast<framework::DWORD>(record_bytes.size());
    data.lpData = record_bytes.data();
    exchange.Say("send record form: " + request.record->ProgramPath() + " -> " + request.record->Address() + ":" +
                 std::to_string(request.record->port));
  } else {
    payload = TextForm{request.pid_text, request.text.value_or("")}.Payload();
    // Only the text form carries the request number in dwData; the record form carries it inside
    // the record and sends dwData 0.
    data.dwData = static_cast<framework::ULONG_PTR>(static_cast<std::uint32_t>(request.request_number));
    data.cbData = static_cast<framework::DWORD>(payload.size());
    data.lpData = payload.data();
    exchange.Say("send text form, " + std::to_string(payload.size()) + " bytes");
  }
  // Latency is measured from just before the send, so the acceptance time is counted too.
  exchange.started_ = std::chrono::steady_clock::now();
  framework::LRESULT accepted = 0;
  if (!framework::SendMessageTimeout(window, framework::WM_COPYDATA, 0, reinterpret_cast<framework::LPARAM>(&data),
                                     accept_wait_ms, accepted)) {
    exchange.Say("acceptance not answered within " + std::to_string(accept_wait_ms) + " ms: waiting for the event");
    exchange.result_.acceptance_late = true;
    // No End here: the event stays open and Wait goes on as for an accepted request.
    return exchange;
  }
  exchange.result_.accepted = accepted;
  exchange.Say("accepted: " + std::to_string(accepted));
  // A send to a control program that ended meanwhile also gives 0: that is no refusal.
  if (accepted == 0) exchange.End(framework::IsWindow(window) ? ExchangeOutcome::kRefused : ExchangeOutcome::kNoWindow);
  return exchange;
}

bool Exchange::Wait(std::uint32_t wait_ms) {
  std::uint32_t waited_now = 0;
  while (!over_) {
    // After kVerdictAsking the user is being asked: as long as the window lives when the caller
    // wants that, else the request's own limit.
    const bool unlimited = asking_ && request_.wait_while_asking;
    // waited_ms_ spans calls of Wait and is reset after kVerdictAsking, so the second wait gets
    // the full timeout_ms again.
    if (!unlimited && waited_ms_ >= request_.timeout_ms) {
      Say("timed out after " + std::to_string(request_.timeout_ms) + " ms");
      End(ExchangeOutcome::kTimedOut);
      break;
    }
    std::uint32_t slice = kLivenessSliceMs;
    // Each slice is the least of 1000 ms, the request's time left and the caller's time left:
    // timeout 2500 with 2000 already waited gives 500.
    if (!unlimited) slice = std::min(slice, request_.timeout_ms - waited_ms_);
    if (wait_ms != platform::kInfinite) slice = std::min(slice, wait_ms - waited_now);
    const platform::WaitResult waited = event_.Wait(slice);
    if (waited == platform::WaitResult::kFailed) {
      End(ExchangeOutcome::kEventFailed);
      break;
    }
    if (waited == platform::WaitResult::kTimedOut) {
      waited_now += slice;
      waited_ms_ += slice;
      if (!framework::IsWindow(request_.window)) {
        Say("the control program's window is gone");
        End(ExchangeOutcome::kNoWindow);
        break;
      }
      // Returning false leaves over_ unset and keeps waited_ms_, so a later Wait continues the
      // same limit.
      if (wait_ms != platform::kInfinite && waited_now >= wait_ms) return false;
      continue;
    }
    framework::LRESULT verdict = 0;
    // The verdict query reuses timeout_ms as its own send time-out.
    if (!framework::SendMessageTimeout(request_.window, kMsgQueryVerdict, process_id_, request_number_,
                                       request_.timeout_ms, verdict)) {
      Say("verdict query not answered in time");
      End(ExchangeOutcome::kTimedOut);
      break;
    }
    result_.final_verdict = static_cast<std::int32_t>(verdict);
    Say("verdict: " + std::to_string(result_.final_verdict));
    if (result_.final_verdict != kVerdictAsking) {
      result_.latency =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started_);
      // Any final verdict other than kVerdictBlock counts as allowed.
      End(result_.final_verdict == kVerdictBlock ? ExchangeOutcome::kBlocked : ExchangeOutcome::kAllowed);
      break;
    }
    asking_ = true;
    // Loops back to wait for a second signal on the same event.
    waited_ms_ = 0;
  }
  return true;
}

ExchangeResult RunExchange(const ExchangeRequest& request, const ExchangeStep& step) {
  // The acceptance wait reuses timeout_ms; with kInfinite, Wait returns only once the exchange is
  // over.
  Exchange exchange = Exchange::Start(request, request.timeout_ms, step);
  exchange.Wait(platform::kInfinite);
  return exchange.result();
}

}  // namespace protocol
