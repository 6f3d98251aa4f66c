// The protocol's client against the window's reading of the same protocol: a test window plays the
// control program with protocol::ReadLayerMessage and protocol::VerdictQueryKey, so the two sides
// are checked against each other, not each against a copy of the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_event.h"
#include "protocol/event_name.h"
#include "protocol/exchange.h"
#include "protocol/layer_message.h"
#include "protocol/wire.h"
#include "tests/framework/window_thread.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace {

using protocol::ExchangeOutcome;

// The control program's side: each request read with ReadLayerMessage gets the verdicts `decide`
// gives (none: refused), stored and signalled one after the other, each once the layer has read
// the one before; verdict queries take and remove the stored verdict.
class FakeControlProgram {
 public:
  using Decide = std::function<std::vector<std::int32_t>(const protocol::LayerMessage&)>;

  explicit FakeControlProgram(Decide decide)
      : decide_(std::move(decide)),
        window_([this](const framework::MSG& m) { return Handle(m); }, protocol::kWindowTitle) {}
  ~FakeControlProgram() {
    window_.Stop();
    for (std::thread& delivery : deliveries_) delivery.join();
  }

  // Whether a verdict is stored under `name` and not read yet.
  bool Holds(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return verdicts_.count(name) != 0;
  }

 private:
  std::optional<framework::LRESULT> Handle(const framework::MSG& m) {
    if (m.message == framework::WM_COPYDATA) {
      const auto* data = reinterpret_cast<const framework::COPYDATASTRUCT*>(m.lParam);
      std::optional<protocol::LayerMessage> message = protocol::ReadLayerMessage(*data);
      std::vector<std::int32_t> verdicts = message ? decide_(*message) : std::vector<std::int32_t>{};
      if (verdicts.empty()) return 0;
      deliveries_.emplace_back(&FakeControlProgram::Deliver, this, message->event_name, std::move(verdicts));
      return 1;
    }
    if (m.message == protocol::kMsgQueryVerdict) {
      std::lock_guard lock(mutex_);
      auto found = verdicts_.find(protocol::VerdictQueryKey(m.wParam, m.lParam));
      if (found == verdicts_.end()) return 0;
      const std::int32_t verdict = found->second;
      verdicts_.erase(found);
      return verdict;
    }
    return std::nullopt;
  }

  void Deliver(const std::string& name, const std::vector<std::int32_t>& verdicts) {
    platform::NamedEvent event = platform::NamedEvent::Open(name);
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
      if (i > 0) testing_support::WaitUntil([&] { return !Holds(name); });
      {
        std::lock_guard lock(mutex_);
        verdicts_[name] = verdicts[i];
      }
      event.Set();
    }
  }

  Decide decide_;
  mutable std::mutex mutex_;
  std::map<std::string, std::int32_t> verdicts_;
  std::vector<std::thread> deliveries_;  // window thread only
  framework_testing::WindowThread window_;
};

class ExchangeTest : public testing_support::MachineTest {
 protected:
  static protocol::ExchangeRequest TextRequest(const std::string& pid_text, std::int32_t number) {
    protocol::ExchangeRequest request;
    request.pid_text = pid_text;
    request.request_number = number;
    request.text = "GET /a HTTP/1.1\r\nHost: site.test\r\n\r\n";
    request.timeout_ms = 5000;
    return request;
  }

  protocol::ExchangeResult Run(const protocol::ExchangeRequest& request) {
    steps_.clear();
    return protocol::RunExchange(request, [this](const std::string& line) { steps_.push_back(line); });
  }

  std::vector<std::string> steps_;
};

TEST_F(ExchangeTest, BothFormsReachTheVerdictTheWindowStored) {
  std::vector<protocol::LayerMessage> seen;
  FakeControlProgram control([&](const protocol::LayerMessage& message) {
    seen.push_back(message);
    return std::vector<std::int32_t>{message.record ? protocol::kVerdictAllowAfterQuery : protocol::kVerdictAllow};
  });

  protocol::ExchangeResult text = Run(TextRequest("4321", 3));
  EXPECT_EQ(text.outcome, ExchangeOutcome::kAllowed);
  EXPECT_EQ(text.accepted, 1);
  EXPECT_EQ(text.final_verdict, protocol::kVerdictAllow);

  // The record form is named by the record's own process id and number, whatever pid text the
  // caller gave.
  protocol::ExchangeRequest record_request = TextRequest("0999", 1);
  record_request.text.reset();
  record_request.record = protocol::ConnectionRecord::Make("/usr/bin/wget", "10.9.8.7", 80, 4321, 9);
  protocol::ExchangeResult record = Run(record_request);
  EXPECT_EQ(record.outcome, ExchangeOutcome::kAllowed);
  EXPECT_EQ(record.final_verdict, protocol::kVerdictAllowAfterQuery);

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].event_name, "Layer->SSEvent->4321->3");
  EXPECT_EQ(seen[0].text, "GET /a HTTP/1.1\r\nHost: site.test\r\n\r\n");
  EXPECT_EQ(seen[1].event_name, "Layer->SSEvent->4321->9");
  EXPECT_EQ(seen[1].record->Address(), "10.9.8.7");
}

TEST_F(ExchangeTest, AfterAskingTheUserTheFinalVerdictCounts) {
  FakeControlProgram control([](const protocol::LayerMessage&) {
    return std::vector<std::int32_t>{protocol::kVerdictAsking, protocol::kVerdictBlock};
  });
  protocol::ExchangeResult result = Run(TextRequest("55", 2));
  EXPECT_EQ(result.outcome, ExchangeOutcome::kBlocked);
  EXPECT_EQ(result.final_verdict, protocol::kVerdictBlock);
  EXPECT_EQ(std::count(steps_.begin(), steps_.end(), "verdict: 7"), 1) << testing::PrintToString(steps_);
  EXPECT_EQ(steps_.back(), "verdict: 0");
}

TEST_F(ExchangeTest, RefusalAndNoWindow) {
  {
    FakeControlProgram control([](const protocol::LayerMessage&) { return std::vector<std::int32_t>{}; });
    protocol::ExchangeResult refused = Run(TextRequest("55", 4));
    EXPECT_EQ(refused.outcome, ExchangeOutcome::kRefused);
    EXPECT_EQ(refused.accepted, 0);
  }
  EXPECT_EQ(Run(TextRequest("55", 5)).outcome, ExchangeOutcome::kNoWindow);
}

// The query asks with the process id in plain decimal: a process-id text written otherwise names
// an event whose verdict is stored but never read, which reads as a block.
TEST_F(ExchangeTest, PidTextOtherThanPlainDecimalNeverReadsItsVerdict) {
  FakeControlProgram control([](const protocol::LayerMessage&) {
    return std::vector<std::int32_t>{protocol::kVerdictAllow};
  });
  protocol::ExchangeResult result = Run(TextRequest("0123", 6));
  EXPECT_EQ(result.outcome, ExchangeOutcome::kBlocked);
  EXPECT_TRUE(control.Holds("Layer->SSEvent->0123->6"));
}

TEST(WebRequestTextTest, BuildsTheRequestHead) {
  EXPECT_EQ(protocol::WebRequestText("http://a.test/b/c?d=1&e=2"),
            "GET /b/c?d=1&e=2 HTTP/1.1\r\nHost: a.test\r\n\r\n");
  EXPECT_EQ(protocol::WebRequestText("http://a.test"), "GET / HTTP/1.1\r\nHost: a.test\r\n\r\n");
  EXPECT_FALSE(protocol::WebRequestText("https://a.test/").has_value());
  EXPECT_FALSE(protocol::WebRequestText("http:///x").has_value());
}


}  // namespace
