/*
 * Drives VerdictWorker and DecideOnTheSpot end to end against a FakeService that answers each
 * query by looking for a configured substring in it. SetUp shrinks all waits, clears the shared
 * verdict state and policy, signals ready, and installs an environment that supplies the endpoint,
 * the blocked-site prompt and the message sink. Run plays the layer: it creates the request's
 * named event, runs the worker on its own thread, checks that the event was signalled and takes
 * the stored verdict. BlockedFlowTest adds a window thread whose WM_TIMER handler calls
 * OnOverrideExpiry, plus a stored group password, for the dialog and override paths.
 */
#include "control/core/verdict_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "control/core/verdict_state.h"
#include "control/service/custom_rule.h"
#include "control/service/data_file_scrambler.h"
#include "control/service/process_state.h"
#include "control/service/site_rule.h"
#include "framework/core/exception.h"
#include "platform/named_event.h"
#include "protocol/wire.h"
#include "tests/control/fake_service.h"
#include "tests/framework/window_thread.h"
#include "tests/support/child_process.h"

namespace {

using control::BlockedSitePromptInput;
using control::BlockedSitePromptResult;
using control::LayerRequest;
using service_testing::FakeService;
using service_testing::Reply;

// Separate category bits. SetUp blocks both for the user but lets the group override cover only
// kGames, so a games-only site is fully overridable and an adult one is not.
constexpr std::int32_t kAdult = 0x4;
constexpr std::int32_t kGames = 0x10;
constexpr const char* kAllowedAnswer = "RESPONSE=1\nMASK=0\nCACHE=0\n";

// Builds a service body. RESPONSE=1 marks a real answer, MASK holds the site's category bits and
// CACHE holds the caching hint.
std::string Answer(std::int32_t mask, std::int32_t cache = 0) {
  return "RESPONSE=1\nMASK=" + std::to_string(mask) + "\nCACHE=" + std::to_string(cache) + "\n";
}

// A minimal GET request. The worker builds the site URL from the request target and the Host line.
std::string WebText(const std::string& target, const std::string& host = "www.example.test") {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\n\r\n";
}

// The test's stand-in for the service: answers by the first configured piece found in the query,
// else with an allowed site that may be cached under its directory.
class VerdictWorkerTest : public service_testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // Replies come from workers on other threads, so this runs under the mutex. answers_ is a
    // std::map iterated in key order, so when several pieces match, the lexicographically smallest
    // one wins.
    service_ = std::make_unique<FakeService>([this](const std::string& query) {
      std::lock_guard lock(mutex_);
      for (const auto& [piece, body] : answers_) {
        if (query.find(piece) != std::string::npos) return Reply{200, body};
      }
      return Reply{200, kAllowedAnswer};
    });
    // The session reset, window-end clear and window prepare run in this order to empty every
    // table. Ready is then set by hand, because preparing leaves it unsignalled and a worker
    // blocks requests while it is.
    control::SetWaitScale(0.001);
    control::ResetVerdictSession();
    control::ClearVerdictStateForWindowEnd();
    control::PrepareVerdictStateForWindow();
    state().ready.Set();
    control::PolicyState& policy = control::ProcessPolicy();
    policy.user_mask.Set(kAdult | kGames);
    policy.group_override.Set(kGames);
    // The policy is process-wide, so rules left by an earlier test would otherwise still apply.
    policy.custom_rules.RemoveAll();
    policy.site_rules.RemoveAll();
    // The trailing slash is needed because WriteGroupPassword appends the file name directly and
    // Fill passes the folder on as is.
    data_folder_ = (root() / "data").string() + "/";
    std::filesystem::create_directories(data_folder_);
    SetEnvironment();
  }

  void TearDown() override {
    // Clears the callbacks, which capture this fixture and the service, before either is
    // destroyed.
    control::SetVerdictWorkerEnvironment({});
    control::SetWaitScale(1);
    ServiceTest::TearDown();
  }

  static control::VerdictState& state() { return control::ProcessVerdictState(); }

  void SetEnvironment(std::function<BlockedSitePromptResult(const BlockedSitePromptInput&)> prompt = {}) {
    // The endpoint is copied now. After service_ is reset, workers still get this address, where
    // nobody listens any more.
    control::SetVerdictWorkerEnvironment(
        {.endpoint = [endpoint = service_->endpoint()] { return endpoint; },
         .show_blocked_site = std::move(prompt),
         .show_message = [this](const std::string& text) {
           std::lock_guard lock(mutex_);
           messages_.push_back(text);
         }});
  }

  void AnswerFor(const std::string& piece, const std::string& body) {
    std::lock_guard lock(mutex_);
    answers_[piece] = body;
  }

  void WriteGroupPassword(const std::string& password) {
    // The group file holds scrambled text with a USERS line and a GPW line using CRLF endings. An
    // empty password writes an empty GPW value.
    std::ofstream(data_folder_ + "group.hsh")
        << control::DataFileScrambler::ScrambleToText("USERS=kim\r\nGPW=" + password + "\r\n");
  }

  std::unique_ptr<LayerRequest> TextRequest(const std::string& text) {
    auto request = std::make_unique<LayerRequest>();
    request->kind = control::kTextRequest;
    request->text = text;
    Fill(*request);
    return request;
  }

  std::unique_ptr<LayerRequest> ConnectionRequest(const std::string& program,
                                                  const std::string& address, std::uint16_t port) {
    auto request = std::make_unique<LayerRequest>();
    request->kind = control::kConnectionRequest;
    request->record = std::make_unique<protocol::ConnectionRecord>();
    program.copy(request->record->programPath.data(), program.size());
    address.copy(request->record->address.data(), address.size());
    request->record->port = port;
    Fill(*request);
    return request;
  }

  void Fill(LayerRequest& request) {
    // The pid plus an atomic counter makes names unique across parallel workers and test runs.
    request.eventName = "Layer->SSEvent->" + std::to_string(getpid()) + "->" + std::to_string(++number_);
    // No dialog by default. window_hwnd_ stays 0 unless BlockedFlowTest sets a real window.
    request.showBlocked = 0;
    request.window = window_hwnd_;
    request.userName = "kim";
    request.groupName = "acme";
    request.dataFolder = data_folder_;
    request.guid = "{guid}";
  }

  // Runs a worker on its own thread as the window does, with the layer's event open, and returns
  // the verdict the layer then reads. The event must have been signalled.
  std::int32_t Run(std::unique_ptr<LayerRequest> request) {
    // The name is copied before the request is moved into the worker.
    const std::string name = request->eventName;
    // The event exists before the worker starts, so a zero-timeout wait can show afterwards
    // whether the worker signalled it.
    platform::NamedEvent event = platform::NamedEvent::Create(name, true, false);
    std::thread(control::VerdictWorker, std::move(request)).join();
    EXPECT_EQ(event.Wait(0), platform::WaitResult::kSignaled) << name;
    // Taking the verdict removes it, so nothing is left for the next Run or the next test.
    return state().verdicts.TakeAndRemove(name);
  }

  std::vector<std::string> Queries() const { return service_->queries(); }
  std::vector<std::string> Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  std::unique_ptr<FakeService> service_;
  std::mutex mutex_;
  std::map<std::string, std::string> answers_;
  std::vector<std::string> messages_;
  std::string data_folder_;
  framework::HWND window_hwnd_ = 0;
  std::atomic<int> number_ = 0;
};

TEST_F(VerdictWorkerTest, WebRequestsAskTheServiceAboutTheirFullUrl) {
  struct Case {
    std::string text;
    std::string sent_url;
    std::string cached_dir;
  };
  // The fourth case shows that '&' in the URL is sent as '+', since '&' separates the query's
  // fields. The last case shows that extra spaces after GET and a missing space after "Host:" are
  // accepted. The cached key is the URL up to its last '/', so "/" and "/spaced" both reduce to
  // the bare host.
  const Case cases[] = {
      {WebText("/news/today.html"), "URL=http://www.example.test/news/today.html",
       "http://www.example.test/news"},
      // A proxy-style target is taken whatever the Host line says.
      {WebText("http://other.test/a/b", "ignored.test"), "URL=http://other.test/a/b",
       "http://other.test/a"},
      {WebText("/"), "URL=http://www.example.test/", "http://www.example.test"},
      {WebText("/find/q=a&lang=en"), "URL=http://www.example.test/find/q=a+lang=en",
       "http://www.example.test/find"},
      {"GET   /spaced HTTP/1.0\r\nHost:spaced.test\r\n", "URL=http://spaced.test/spaced",
       "http://spaced.test"},
  };
  for (const Case& c : cases) {
    // Each case starts a fresh session, so a directory cached by an earlier case cannot spare the
    // query. The reset also unsignals ready, which is why ready is set again.
    control::ResetVerdictSession();
    state().ready.Set();
    const std::size_t before = Queries().size();
    EXPECT_EQ(Run(TextRequest(c.text)), protocol::kVerdictAllow) << c.text;
    ASSERT_EQ(Queries().size(), before + 1) << c.text;
    const std::string query = Queries().back();
    EXPECT_NE(query.find("GN=acme&UN=kim"), std::string::npos) << query;
    EXPECT_TRUE(query.ends_with(c.sent_url)) << query;
    // Starts at -1, so the check shows that Lookup wrote the cached mask of 0.
    std::int32_t bits = -1;
    EXPECT_TRUE(state().site_cache.Lookup(c.cached_dir, bits)) << c.cached_dir;
    EXPECT_EQ(bits, 0);
  }
}

TEST_F(VerdictWorkerTest, MaskDecidesAndTheCacheSparesLaterQueries) {
  AnswerFor("bad.test", Answer(kAdult));
  AnswerFor("fun.test", Answer(kGames));
  AnswerFor("ok.test", Answer(0x100));
  // A site is blocked when its mask shares a bit with user_mask. 0x100 does not, so ok.test
  // passes, and fun.test is blocked because no override is active yet.
  EXPECT_EQ(Run(TextRequest(WebText("/x/1.html", "bad.test"))), protocol::kVerdictBlock);
  EXPECT_EQ(Run(TextRequest(WebText("/x/1.html", "fun.test"))), protocol::kVerdictBlock);
  EXPECT_EQ(Run(TextRequest(WebText("/x/1.html", "ok.test"))), protocol::kVerdictAllow);
  EXPECT_EQ(Queries().size(), 3u);

  // Same directories: decided from the cache, with the mask as it is now.
  EXPECT_EQ(Run(TextRequest(WebText("/x/2.html", "bad.test"))), protocol::kVerdictBlock);
  EXPECT_EQ(Run(TextRequest(WebText("/x/3.html", "ok.test"))), protocol::kVerdictAllow);
  // With the all-categories override active, kGames sites pass because group_override holds
  // kGames, while kAdult sites stay blocked. The mask is applied at lookup time, so cached entries
  // follow this change.
  state().override_active.Set(true);
  EXPECT_EQ(Run(TextRequest(WebText("/x/2.html", "fun.test"))), protocol::kVerdictAllow);
  EXPECT_EQ(Run(TextRequest(WebText("/x/2.html", "bad.test"))), protocol::kVerdictBlock);
  EXPECT_EQ(Queries().size(), 3u);
}

TEST_F(VerdictWorkerTest, CacheHintsChooseTheKey) {
  // An exact-address hint caches the full URL. The do-not-store hint caches nothing, which leaves
  // one entry in total.
  AnswerFor("full.test", Answer(0, control::kCacheExactAddress));
  AnswerFor("never.test", Answer(0, control::kCacheDoNotStore));
  Run(TextRequest(WebText("/a/page", "full.test")));
  Run(TextRequest(WebText("/a/page", "never.test")));
  std::int32_t bits = 0;
  EXPECT_TRUE(state().site_cache.Lookup("http://full.test/a/page", bits));
  EXPECT_EQ(state().site_cache.Count(), 1u);

  // Lookups use the directory, so the full-URL entry helps only requests below it.
  Run(TextRequest(WebText("/a/other", "full.test")));
  EXPECT_EQ(Queries().size(), 3u);
  Run(TextRequest(WebText("/a/page/inner", "full.test")));
  EXPECT_EQ(Queries().size(), 3u);
  Run(TextRequest(WebText("/a/page", "never.test")));
  EXPECT_EQ(Queries().size(), 4u);
}

TEST_F(VerdictWorkerTest, UnreachableServiceAllowsWithoutCaching) {
  // RESPONSE=104, with or without the other fields, is treated as "service not reached": the
  // request is allowed and nothing is cached.
  for (const char* body : {"RESPONSE=104\nMASK=0\nCACHE=0\n", "RESPONSE=104\n"}) {
    AnswerFor("down.test", body);
    EXPECT_EQ(Run(TextRequest(WebText("/a/b", "down.test"))), protocol::kVerdictAllow);
  }
  // Truly unreachable: nobody listens on the endpoint any more.
  service_.reset();
  EXPECT_EQ(Run(TextRequest(WebText("/a/b", "gone.test"))), protocol::kVerdictAllow);

  // The rule fields are identifier, action, address range, two wildcards and a name. Action 3 asks
  // the service, and with no service answering, the verdict is kVerdictAllowAfterQuery.
  auto rule = control::ParseCustomRule("4:3:10.0.0.0/8:*:*:ask");
  ASSERT_TRUE(rule);
  control::ProcessPolicy().custom_rules.SetAt(std::move(*rule));
  EXPECT_EQ(Run(ConnectionRequest("C:\\app.exe", "10.1.2.3", 80)), protocol::kVerdictAllowAfterQuery);
  EXPECT_EQ(state().site_cache.Count(), 0u);
}

TEST_F(VerdictWorkerTest, WithoutLoginDataOrAfterACancelledLoginTheRequestIsBlocked) {
  // Ready unsignalled means no login data yet. The worker blocks without asking the service or
  // showing the dialog, even with showBlocked set.
  state().ready.Reset();
  auto waiting = TextRequest(WebText("/a"));
  waiting->showBlocked = 1;
  std::atomic<int> prompts = 0;
  SetEnvironment([&](const BlockedSitePromptInput&) {
    ++prompts;
    return BlockedSitePromptResult{};
  });
  EXPECT_EQ(Run(std::move(waiting)), protocol::kVerdictBlock);

  state().ready.Set();
  auto cancelled = TextRequest(WebText("/a"));
  cancelled->cancelled = 1;
  cancelled->showBlocked = 1;
  EXPECT_EQ(Run(std::move(cancelled)), protocol::kVerdictBlock);
  EXPECT_TRUE(Queries().empty());
  EXPECT_EQ(prompts, 0);
}

TEST_F(VerdictWorkerTest, ConnectionsAreJudgedByTheFirstMatchingCustomRule) {
  AnswerFor("CR7=10.9.9.9:443", Answer(kAdult));
  // As the cases show, action 0 blocks, action 1 allows and an unknown action 5 is returned as the
  // verdict itself. Only action 3 sends "CR<id>=address:port" to the service.
  for (const char* text : {"1:0:10.0.0.1/32:*:*:blocked host", "2:1:10.0.0.2/32:*:*:allowed host",
                           "5:5:10.0.0.5/32:*:*:odd action", "6:3:10.0.0.6/32:*:*:ask",
                           "7:3:10.9.9.9/32:*:*:ask"}) {
    auto rule = control::ParseCustomRule(text);
    ASSERT_TRUE(rule) << text;
    control::ProcessPolicy().custom_rules.SetAt(std::move(*rule));
  }
  struct Case {
    const char* address;
    std::int32_t verdict;
    std::size_t queries;  // total so far
  };
  const Case cases[] = {
      {"192.168.1.1", protocol::kVerdictAllow, 0},  // no rule: allowed, nothing asked
      {"10.0.0.1", protocol::kVerdictBlock, 0},
      {"10.0.0.2", protocol::kVerdictAllow, 0},
      {"10.0.0.5", 5, 0},
      {"10.0.0.6", protocol::kVerdictAllowAfterQuery, 1},
      {"10.9.9.9", protocol::kVerdictBlock, 2},
      {"10.0.0.6", protocol::kVerdictAllowAfterQuery, 2},  // cached as "10.0.0.6:443"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(ConnectionRequest("C:\\Program Files\\App.exe", c.address, 443)), c.verdict)
        << c.address;
    EXPECT_EQ(Queries().size(), c.queries) << c.address;
  }
  EXPECT_NE(Queries().front().find("GN=acme&UN=kim&CR6=10.0.0.6:443"), std::string::npos)
      << Queries().front();

  // The override entry is a prefix of the address key, so the connection passes without another
  // query.
  state().overrides.Lock()->SetAt(1, "10.9.9");
  EXPECT_EQ(Run(ConnectionRequest("C:\\App.exe", "10.9.9.9", 443)), protocol::kVerdictAllow);
  EXPECT_EQ(Queries().size(), 2u);
}

TEST_F(VerdictWorkerTest, OtherTextGoesThroughTheSiteRules) {
  AnswerFor("SR3=alt.games", Answer(kGames));
  // The answer piece "SR3=alt.games" shows the query for rule 3 built from the captures "alt " and
  // "games\n". Rule 2 never matches this text.
  for (const char* text : {"3:.:GROUP (\\w+ )(\\w+\\n):news groups", "2:.:NOMATCH(x):never"}) {
    auto rule = control::ParseSiteRule(text);
    ASSERT_TRUE(rule);
    control::ProcessPolicy().site_rules.SetAt(std::move(*rule));
  }
  EXPECT_EQ(Run(TextRequest("GROUP alt games\n")), protocol::kVerdictBlock);
  // The all-categories override does not apply to site rules, and nothing is cached.
  state().override_active.Set(true);
  EXPECT_EQ(Run(TextRequest("GROUP alt games\n")), protocol::kVerdictBlock);
  EXPECT_EQ(Run(TextRequest("GROUP comp lang\n")), protocol::kVerdictAllow);
  EXPECT_EQ(Queries().size(), 3u);
  EXPECT_EQ(state().site_cache.Count(), 0u);
  // Text that matches no site rule is allowed without a query.
  EXPECT_EQ(Run(TextRequest("HELO nothing matches")), protocol::kVerdictAllow);
  EXPECT_EQ(Queries().size(), 3u);
}

// The window's shortcut decides only what needs no wait, no service query and no dialog, with
// the verdict a worker would reach; everything else it leaves untouched for the worker.
TEST_F(VerdictWorkerTest, OnTheSpotDecidesWhatNeedsNoWaitAndHandsOnTheRest) {
  AnswerFor("bad.test", Answer(kAdult));
  auto rule = [](auto parse, const char* text) {
    auto parsed = parse(text);
    EXPECT_TRUE(parsed) << text;
    return std::move(*parsed);
  };
  control::ProcessPolicy().custom_rules.SetAt(rule(control::ParseCustomRule, "1:0:10.0.0.1/32:*:*:blocked"));
  control::ProcessPolicy().custom_rules.SetAt(rule(control::ParseCustomRule, "2:3:10.0.0.2/32:*:*:ask"));
  control::ProcessPolicy().site_rules.SetAt(rule(control::ParseSiteRule, "3:.:GROUP (\\w+ )(\\w+\\n):news"));
  // Cached entries are keyed by directory, so "/d/p" on these hosts hits them. The override entry
  // covers every page under "/o".
  state().site_cache.Insert("http://ok.test/d", 0);
  state().site_cache.Insert("http://bad.test/d", kAdult);
  state().overrides.Lock()->SetAt(1, "http://bad.test/o");

  struct Case {
    const char* what;
    std::function<std::unique_ptr<LayerRequest>()> request;
    std::optional<std::int32_t> on_the_spot;  // nothing: handed on
    std::int32_t worker;                      // what the worker then decides
    std::function<void()> before = [] {};
  };
  const Case cases[] = {
      {"cached allowed page", [&] { return TextRequest(WebText("/d/p", "ok.test")); }, protocol::kVerdictAllow,
       protocol::kVerdictAllow},
      {"cached blocked page, no dialog", [&] { return TextRequest(WebText("/d/p", "bad.test")); },
       protocol::kVerdictBlock, protocol::kVerdictBlock},
      {"page under an override", [&] { return TextRequest(WebText("/o/p", "bad.test")); }, protocol::kVerdictAllow,
       protocol::kVerdictAllow},
      {"cached blocked page with the dialog on",
       [&] {
         auto request = TextRequest(WebText("/d/p", "bad.test"));
         request->showBlocked = 1;
         return request;
       },
       std::nullopt, protocol::kVerdictBlock},
      {"page not in the cache", [&] { return TextRequest(WebText("/new/p", "ok.test")); }, std::nullopt,
       protocol::kVerdictAllow},
      {"news group of a site rule", [&] { return TextRequest("GROUP alt games\n"); }, std::nullopt,
       protocol::kVerdictAllow},
      {"cancelled login",
       [&] {
         auto request = TextRequest(WebText("/d/p", "ok.test"));
         request->cancelled = 1;
         return request;
       },
       protocol::kVerdictBlock, protocol::kVerdictBlock},
      {"nobody logged in yet", [&] { return TextRequest(WebText("/d/p", "ok.test")); }, std::nullopt,
       protocol::kVerdictAllow, [] { state().ready.Reset(); }},
      {"connection without a rule", [&] { return ConnectionRequest("/usr/bin/app", "10.0.0.9", 80); },
       protocol::kVerdictAllow, protocol::kVerdictAllow},
      {"connection a rule blocks", [&] { return ConnectionRequest("/usr/bin/app", "10.0.0.1", 80); },
       protocol::kVerdictBlock, protocol::kVerdictBlock},
      {"connection whose rule asks the service", [&] { return ConnectionRequest("/usr/bin/app", "10.0.0.2", 80); },
       std::nullopt, protocol::kVerdictAllowAfterQuery},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state().ready.Set();
    c.before();
    auto request = c.request();
    // Created before the call, so a signal from DecideOnTheSpot can be seen with a zero wait.
    platform::NamedEvent event = platform::NamedEvent::Create(request->eventName, true, false);
    const std::size_t queries = Queries().size();
    const std::size_t cached = state().site_cache.Count();
    // Returns true exactly when it stored a verdict and signalled the event. It must never query
    // the service or touch the cache.
    EXPECT_EQ(control::DecideOnTheSpot(*request), c.on_the_spot.has_value());
    EXPECT_EQ(Queries().size(), queries) << "the service was asked on the spot";
    EXPECT_EQ(state().site_cache.Count(), cached);
    if (c.on_the_spot) {
      EXPECT_EQ(event.Wait(0), platform::WaitResult::kSignaled);
      EXPECT_EQ(state().verdicts.TakeAndRemove(request->eventName), *c.on_the_spot);
      continue;
    }
    // A handed-on request must be neither signalled nor given a verdict, because the worker does
    // both later.
    EXPECT_EQ(event.Wait(0), platform::WaitResult::kTimedOut) << "signalled without a verdict";
    EXPECT_EQ(state().verdicts.Count(), 0u);
    state().ready.Set();
    request->showBlocked = 0;  // no dialog environment in this fixture
    // Run creates the event again under the same name.
    event.Close();
    EXPECT_EQ(Run(std::move(request)), c.worker);
  }
}

// A worker holds the custom rules across a service query; the window's thread must not wait
// for it, so a connection is then handed on.
TEST_F(VerdictWorkerTest, OnTheSpotNeverWaitsForTheCustomRules) {
  std::promise<void> locked;
  std::promise<void> release;
  // Keeps the custom rules locked the way a worker does during a query. DecideOnTheSpot must then
  // return false rather than wait. After the lock is released, no rule matches, so it allows.
  std::thread holder([&] {
    const auto rules = control::ProcessPolicy().custom_rules.Lock();
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  auto request = ConnectionRequest("/usr/bin/app", "10.0.0.9", 80);
  EXPECT_FALSE(control::DecideOnTheSpot(*request));
  release.set_value();
  holder.join();
  EXPECT_TRUE(control::DecideOnTheSpot(*request));
  EXPECT_EQ(state().verdicts.TakeAndRemove(request->eventName), protocol::kVerdictAllow);
}

// Blocked requests with the dialog: a window owns the override timers.
class BlockedFlowTest : public VerdictWorkerTest {
 protected:
  void SetUp() override {
    VerdictWorkerTest::SetUp();
    // The window's timer messages end overrides: wParam carries the timer identifier. Returning 0
    // marks a timer message as handled, while other messages get the default handling.
    window_ = std::make_unique<framework_testing::WindowThread>(
        [this](const framework::MSG& m) -> std::optional<framework::LRESULT> {
          if (m.message != framework::WM_TIMER) return std::nullopt;
          control::OnOverrideExpiry(window_hwnd_, m.wParam);
          ++expiries_;
          return 0;
        });
    // Set before any request is built, so Fill passes this window to the workers as the owner of
    // the override timers.
    window_hwnd_ = window_->hwnd();
    WriteGroupPassword("letmein");
    AnswerFor("blocked.test", Answer(kAdult | kGames));
    AnswerFor("games.test", Answer(kGames));
  }
  void TearDown() override {
    window_.reset();
    VerdictWorkerTest::TearDown();
  }

  std::unique_ptr<LayerRequest> Blocked(const std::string& host, const std::string& target = "/d/page") {
    auto request = TextRequest(WebText(target, host));
    request->showBlocked = 1;
    return request;
  }

  // result 1 asks for an override with the given password. A scope of 1 covers all categories and
  // adds no entry, while the default scope of 0 covers the site.
  static BlockedSitePromptResult Override(const std::string& password, double minutes, int scope = 0) {
    return {.result = 1, .password = password, .duration = minutes, .unit = 0, .scope = scope};
  }

  std::unique_ptr<framework_testing::WindowThread> window_;
  std::atomic<int> expiries_ = 0;
};

TEST_F(BlockedFlowTest, TheLayerSeesSevenWhileTheUserIsAsked) {
  std::vector<BlockedSitePromptInput> inputs;
  std::int32_t interim = -1;
  std::string event_name;
  // Plays the layer during the dialog. The event is already signalled with kVerdictAsking stored,
  // and resetting the event lets Run's final check see only the final signal.
  SetEnvironment([&](const BlockedSitePromptInput& input) {
    inputs.push_back(input);
    // The layer wakes on its event, reads 7, and waits again for the final verdict.
    auto event = platform::NamedEvent::Open(event_name);
    EXPECT_EQ(event.Wait(0), platform::WaitResult::kSignaled);
    event.Reset();
    interim = state().verdicts.TakeAndRemove(event_name);
    return BlockedSitePromptResult{};
  });
  auto request = Blocked("blocked.test");
  event_name = request->eventName;
  EXPECT_EQ(Run(std::move(request)), protocol::kVerdictBlock);
  EXPECT_EQ(interim, protocol::kVerdictAsking);
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].site, "http://blocked.test/d/page");
  EXPECT_EQ(inputs[0].user, "kim");
  EXPECT_EQ(inputs[0].group, "acme");
  EXPECT_EQ(inputs[0].blocked_categories, kAdult | kGames);
  // adult plus games is not within group_override, so not every blocked category can be
  // overridden. games.test below is fully overridable.
  EXPECT_FALSE(inputs[0].all_overridable);
  EXPECT_FALSE(inputs[0].rule_blocked);

  auto games = Blocked("games.test");
  event_name = games->eventName;
  Run(std::move(games));
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_TRUE(inputs[1].all_overridable);
  // The gate is open again once the dialog is over.
  EXPECT_EQ(state().blocked_gate.Wait(0), platform::WaitResult::kSignaled);
}

TEST_F(BlockedFlowTest, PasswordDecidesTheOverride) {
  struct Case {
    std::string stored;
    BlockedSitePromptResult answer;
    std::int32_t verdict;
    bool message;
  };
  // The password check is case-sensitive. A wrong non-empty password shows one message, an empty
  // password blocks silently, an empty stored password rejects any entry, and result 2 blocks.
  // Only an allowed case adds an override entry.
  const Case cases[] = {
      {"letmein", Override("letmein", 60), protocol::kVerdictAllow, false},
      {"letmein", Override("LetMeIn", 60), protocol::kVerdictBlock, true},
      {"letmein", Override("", 60), protocol::kVerdictBlock, false},
      {"", Override("anything", 60), protocol::kVerdictBlock, true},
      {"", Override("", 60), protocol::kVerdictBlock, false},
      {"letmein", {.result = 2, .password = "letmein", .duration = 60}, protocol::kVerdictBlock, false},
  };
  for (const Case& c : cases) {
    // Clears the previous case's override, which would otherwise cover the site and skip the
    // dialog.
    control::CancelAllOverrides();
    WriteGroupPassword(c.stored);
    messages_.clear();
    SetEnvironment([&](const BlockedSitePromptInput&) { return c.answer; });
    EXPECT_EQ(Run(Blocked("blocked.test")), c.verdict) << c.answer.password;
    EXPECT_EQ(Messages().size(), c.message ? 1u : 0u) << c.answer.password;
    EXPECT_EQ(state().overrides.Count(), c.verdict == protocol::kVerdictAllow ? 1u : 0u);
  }
}

TEST_F(BlockedFlowTest, SiteOverrideCoversTheDirectoryUntilItsTimerFires) {
  std::atomic<int> prompts = 0;
  SetEnvironment([&](const BlockedSitePromptInput&) {
    ++prompts;
    return Override("letmein", 60);
  });
  EXPECT_EQ(Run(Blocked("blocked.test")), protocol::kVerdictAllow);
  std::string entry;
  // A site override stores the directory of the URL, not the page itself.
  ASSERT_TRUE(state().overrides.Lock()->Lookup(1, entry));
  EXPECT_EQ(entry, "http://blocked.test/d");

  // Covered: no query, no dialog, also for deeper paths.
  const std::size_t queries = Queries().size();
  EXPECT_EQ(Run(Blocked("blocked.test", "/d/more/page")), protocol::kVerdictAllow);
  EXPECT_EQ(Queries().size(), queries);
  EXPECT_EQ(prompts, 1);

  // The same identifier again: the running timer is restarted (short now) and the entry replaced.
  SetEnvironment([&](const BlockedSitePromptInput&) { return Override("letmein", 0.001); });
  // With the table emptied, the next identifier is 1 again, the same as the running timer's. That
  // timer is restarted with the short duration, and its expiry removes the entry.
  state().overrides.Lock()->RemoveAll();
  EXPECT_EQ(Run(Blocked("games.test")), protocol::kVerdictAllow);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return expiries_ > 0; }));
  EXPECT_EQ(state().overrides.Count(), 0u);
  EXPECT_FALSE(state().override_active.Get());
}

TEST_F(BlockedFlowTest, IdentifiersAreTheEntryCountPlusOne) {
  {
    auto overrides = state().overrides.Lock();
    // One entry makes the next identifier 2, which replaces this entry instead of adding one.
    overrides->SetAt(2, "http://old.test");
  }
  SetEnvironment([&](const BlockedSitePromptInput&) { return Override("letmein", 60); });
  EXPECT_EQ(Run(Blocked("blocked.test")), protocol::kVerdictAllow);
  std::string entry;
  ASSERT_TRUE(state().overrides.Lock()->Lookup(2, entry));
  EXPECT_EQ(entry, "http://blocked.test/d");
  EXPECT_EQ(state().overrides.Count(), 1u);
}

TEST_F(BlockedFlowTest, OverrideOfAllCategoriesEndsWhenItsTimerFires) {
  // An all-categories override adds no entry and only sets override_active, which its timer clears
  // again.
  SetEnvironment([&](const BlockedSitePromptInput&) { return Override("letmein", 0.001, 1); });
  EXPECT_EQ(Run(Blocked("games.test")), protocol::kVerdictAllow);
  EXPECT_EQ(state().overrides.Count(), 0u);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return !state().override_active.Get(); }));
  EXPECT_GE(expiries_, 1);
}

TEST_F(BlockedFlowTest, AllCategoriesOverrideLetsOverridableSitesPass) {
  SetEnvironment([&](const BlockedSitePromptInput&) { return Override("letmein", 60, 1); });
  EXPECT_EQ(Run(Blocked("games.test")), protocol::kVerdictAllow);
  EXPECT_TRUE(state().override_active.Get());
  std::atomic<int> prompts = 0;
  SetEnvironment([&](const BlockedSitePromptInput&) {
    ++prompts;
    return BlockedSitePromptResult{};
  });
  EXPECT_EQ(Run(Blocked("games.test", "/elsewhere/x")), protocol::kVerdictAllow);
  // adult is not in group_override, so the active override does not cover blocked.test, and its
  // dialog is the only prompt.
  EXPECT_EQ(Run(Blocked("blocked.test")), protocol::kVerdictBlock);
  EXPECT_EQ(prompts, 1);
}

TEST_F(BlockedFlowTest, OverriddenRuleBlockedConnectionCoversTheProgram) {
  auto rule = control::ParseCustomRule("9:0:0.0.0.0/0:*:*:no chat");
  ASSERT_TRUE(rule);
  control::ProcessPolicy().custom_rules.SetAt(std::move(*rule));
  std::vector<BlockedSitePromptInput> inputs;
  SetEnvironment([&](const BlockedSitePromptInput& input) {
    inputs.push_back(input);
    return Override("letmein", 60);
  });
  auto first = ConnectionRequest("C:\\Apps\\Chat.EXE", "10.0.0.1", 5222);
  first->showBlocked = 1;
  EXPECT_EQ(Run(std::move(first)), protocol::kVerdictAllow);
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].site, "no chat");
  EXPECT_TRUE(inputs[0].rule_blocked);
  std::string entry;
  ASSERT_TRUE(state().overrides.Lock()->Lookup(1, entry));
  EXPECT_EQ(entry, "chat.exe");

  // The rule still blocks (step 4 knows no overrides), but the gate check lets it pass.
  auto second = ConnectionRequest("D:/other/chat.exe", "172.16.0.9", 80);
  second->showBlocked = 1;
  EXPECT_EQ(Run(std::move(second)), protocol::kVerdictAllow);
  auto hidden = ConnectionRequest("D:/other/chat.exe", "172.16.0.9", 80);
  // Without the dialog flag the override is not consulted, so the rule's block stands and no
  // prompt appears.
  EXPECT_EQ(Run(std::move(hidden)), protocol::kVerdictBlock);
  EXPECT_EQ(inputs.size(), 1u);
}

TEST_F(BlockedFlowTest, RequestsWaitingAtTheGatePassUnderTheNewOverride) {
  std::atomic<bool> release = false;
  std::atomic<int> prompts = 0;
  SetEnvironment([&](const BlockedSitePromptInput&) {
    ++prompts;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Override("letmein", 60, 1);
  });
  // At 0.5 scale the waiters stay at the closed gate long enough for the dialog to finish.
  control::SetWaitScale(0.5);  // the waiters must outlast the dialog
  std::thread first([&] { EXPECT_EQ(Run(Blocked("games.test")), protocol::kVerdictAllow); });
  ASSERT_TRUE(testing_support::WaitUntil([&] { return prompts == 1; }));
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      EXPECT_EQ(Run(Blocked("games.test", "/other" + std::to_string(i) + "/x")),
                protocol::kVerdictAllow);
    });
  }
  // Gives the waiters time to reach the closed gate before the dialog returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release = true;
  first.join();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(prompts, 1);
}

TEST_F(BlockedFlowTest, GateClosedTooLongBlocksWithoutADialog) {
  std::atomic<bool> release = false;
  std::atomic<int> prompts = 0;
  SetEnvironment([&](const BlockedSitePromptInput&) {
    ++prompts;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return BlockedSitePromptResult{};
  });
  std::thread first([&] { Run(Blocked("blocked.test")); });
  ASSERT_TRUE(testing_support::WaitUntil([&] { return prompts == 1; }));
  // With waits scaled to 0.001, this request gives up at the closed gate and blocks without a
  // dialog.
  EXPECT_EQ(Run(Blocked("blocked.test", "/late/x")), protocol::kVerdictBlock);
  release = true;
  first.join();
  EXPECT_EQ(prompts, 1);
}

// A framework error must still answer the layer and must not leave the gate closed.
TEST_F(BlockedFlowTest, FrameworkErrorStoresABlockAndSignals) {
  std::atomic<int> prompts = 0;
  SetEnvironment([&](const BlockedSitePromptInput&) -> BlockedSitePromptResult {
    ++prompts;
    // The worker must still store a block, signal the event and reopen the gate. The second
    // request therefore gets its own prompt.
    throw framework::MemoryException();
  });
  EXPECT_EQ(Run(Blocked("games.test")), protocol::kVerdictBlock);
  EXPECT_EQ(state().blocked_gate.Wait(0), platform::WaitResult::kSignaled);
  EXPECT_EQ(Run(Blocked("games.test", "/again/x")), protocol::kVerdictBlock);
  EXPECT_EQ(prompts, 2);
}

// Workers, overrides granted and ended, the expiry handler and session resets all at once: every
// lock order must hold (a deadlock leaves threads unfinished).
TEST_F(BlockedFlowTest, ConcurrentWorkersAndOverrideChangesDoNotDeadlock) {
  auto rule = control::ParseCustomRule("1:3:0.0.0.0/0:*:*:ask");
  ASSERT_TRUE(rule);
  control::ProcessPolicy().custom_rules.SetAt(std::move(*rule));
  AnswerFor("CR1=10.0.0.1", Answer(kGames));
  std::atomic<int> flip = 0;
  SetEnvironment([&](const BlockedSitePromptInput&) {
    // The tiny duration makes timers fire during the run, and the changing flip value alternates
    // between site and all-categories scope.
    return Override("letmein", 0.0005, ++flip % 2);
  });
  std::atomic<int> finished = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        // Even threads send web requests (threads 0 and 4 to games.test, thread 2 to
        // blocked.test), and odd threads send connections that the ask rule queries.
        auto request = t % 2 == 0 ? Blocked(t % 4 == 0 ? "games.test" : "blocked.test",
                                            "/p" + std::to_string(i % 3) + "/x")
                                  : ConnectionRequest("C:\\x.exe", "10.0.0.1", 80);
        request->showBlocked = 1;
        const std::string name = request->eventName;
        // The worker is called directly with no named event. The verdict is then taken so the
        // table does not fill up.
        control::VerdictWorker(std::move(request));
        state().verdicts.TakeAndRemove(name);
        if (i % 5 == 4) control::CancelAllOverrides();
        if (t == 5 && i % 7 == 6) {
          control::ResetVerdictSession();
          state().ready.Set();
        }
      }
      ++finished;
    });
  }
  const bool done = testing_support::WaitUntil([&] { return finished == 6; }, std::chrono::seconds(120));
  EXPECT_TRUE(done);
  // A hung thread can never be joined, and destroying a joinable std::thread would terminate
  // anyway.
  if (!done) std::abort();  // hung threads cannot be joined
  for (auto& t : threads) t.join();
  EXPECT_GT(flip, 0);  // the override flow did run
}

}  // namespace
