// The HTML view's contract (html_view.h) held by both views: the headless model and the browser
// engine of the GTK backend, each driven by the same cases over in-memory pages (the engine on a
// real X display, run-on-display.sh). What only one view does (the headless view's pending
// refresh, its document) is tested with that view alone.
#include <gtest/gtest.h>
#include <httplib.h>
#include <strings.h>

#include <chrono>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/backend/gtk/gtk_backend.h"
#include "framework/backend/gtk/gtk_web_engine.h"
#include "framework/core/message_loop.h"
#include "framework/core/resource_module.h"
#include "framework/html/headless_html_view.h"
#include "framework/html/html_view_factory.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"
#include "tests/support/test_pages.h"

namespace framework {
namespace {

using namespace std::chrono_literals;
using namespace testing_support::pages;

// The engine lowercases the scheme of what it navigates to; the contract allows either case.
std::string SchemeLowered(std::string url) {
  // Lowercases only the characters before the first colon, so "APP:Login?pass=x" becomes
  // "app:Login?pass=x"; a string with no colon is lowercased whole.
  for (char& c : url) {
    if (c == ':') break;
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  return url;
}

// A loopback web server in place of the service's pages.
class WebServer {
 public:
  // Serves two pages: "/lure.htm" points a link, an image and a form into a resource library and
  // has one relative link to "/top.htm", so a test can tell blocked targets from allowed ones.
  WebServer() {
    server_.Get("/lure.htm", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<title>Lure</title><a id=lib href='res://pages.dll/NEXT.HTM'>x</a>"
                           "<img id=pic src='res://pages.dll/PIC.BMP'>"
                           "<form action='res://pages.dll/NEXT.HTM'><input type=submit id=go></form>"
                           "<a id=on href='/top.htm'>on</a>",
                           "text/html");
    });
    server_.Get("/top.htm", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<title>Top</title><p id=top>top</p>", "text/html");
    });
    // Picks a free loopback port; Url() builds addresses from it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until stop(), so it runs on its own thread.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits up to 10 seconds for the listener, so a test's first request does not race the
    // server's startup.
    testing_support::WaitUntil([this] { return server_.is_running(); }, 10s);
  }
  ~WebServer() {
    // stop() must come first: it ends the blocking listen so that join() can return.
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

enum class Implementation { kHeadless, kEngine };

class HtmlViewContractTest : public testing_support::MachineTest, public testing::WithParamInterface<Implementation> {
 protected:
  // Runs once for the whole suite; engine_ records whether the GTK backend started, and the
  // factory is switched to engine views only in that case.
  static void SetUpTestSuite() {
    SetWebEngineEnvironment();
    engine_ = StartGtkBackend();
    if (engine_) UseWebEngineViews();
  }

  void SetUp() override {
    // The engine case is skipped rather than failed when no backend could start.
    if (GetParam() == Implementation::kEngine) {
      if (!engine_) GTEST_SKIP() << "no X display: this tier runs under xvfb-run (tests/gui/run-on-display.sh)";
      view_ = CreateHtmlView();
      // Without the engine's module the window would get the headless model drawn as a label.
      ASSERT_EQ(dynamic_cast<HeadlessHtmlView*>(view_.get()), nullptr) << "the engine's module was not loaded";
    } else {
      view_ = std::make_unique<HeadlessHtmlView>();
    }
    UsePagesLibrary();
    // Records every URL with its scheme lowercased, and cancels exactly those URLs listed in
    // cancel_, compared as given, before lowering.
    view_->SetBeforeNavigate([this](const std::string& url) {
      before_.push_back(SchemeLowered(url));
      return std::find(cancel_.begin(), cancel_.end(), url) != cancel_.end();
    });
    view_->SetNavigateComplete([this](const std::string& url) { complete_.push_back(url); });
    view_->SetNewWindow([this](const std::string& url) { new_window_.push_back(url); });
  }
  void TearDown() override {
    view_.reset();
    SetAppResourceModule(nullptr);
  }

  // Fails if the page does not load, printing the view's reason, then clears the records so each
  // test checks only what happens after its page is up; the assertion returns from this helper,
  // not from the test.
  void Open(const std::string& url) {
    ASSERT_EQ(view_->Navigate(url), NavigateResult::kLoaded) << view_->LoadError();
    before_.clear();
    complete_.clear();
  }
  // A missing element counts as unchecked, because the default state stands in for it.
  bool Checked(const char* id) { return view_->Element(id).value_or(HtmlElementState{}).checked; }
  // Runs the thread's loop (the engine's events included) until `condition` holds.
  bool PumpUntil(const std::function<bool()>& condition) {
    // Gives the loop 20 seconds; the condition is checked once more afterwards, so a timeout
    // yields false.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    RunModalLoop([&] { return condition() || std::chrono::steady_clock::now() > deadline; });
    return condition();
  }

  // Shared by every test in the suite and written only in SetUpTestSuite.
  static inline bool engine_ = false;
  std::unique_ptr<HtmlView> view_;
  std::vector<std::string> before_;
  std::vector<std::string> complete_;
  std::vector<std::string> new_window_;
  std::vector<std::string> cancel_;
};

// The first option added becomes the selection, and the element's text joins all option texts
// ("kim" + "lee"); the password's "&" must arrive encoded as "%26", and the ticked box adds
// "save=on".
TEST_P(HtmlViewContractTest, LoginFormSubmitsTheCommandWithItsFieldsInOrder) {
  Open(kLogin);
  ASSERT_TRUE(view_->AddOption("userSelect", "kim", "kim"));
  ASSERT_TRUE(view_->AddOption("userSelect", "lee", "lee"));
  EXPECT_EQ(view_->GetValue("userSelect"), "kim");
  EXPECT_EQ(view_->Element("userSelect").value_or(HtmlElementState{}).text, "kimlee");
  ASSERT_TRUE(view_->SetValue("passBox", "a&b"));
  ASSERT_TRUE(view_->Click("save"));

  // The submission reaches only the before-navigate callback: no completion, no change of URL, and
  // the field keeps its value.
  ASSERT_TRUE(view_->Click("login"));
  EXPECT_EQ(before_, std::vector<std::string>{"app:UserLogin?user=kim&pass=a%26b&save=on"});
  EXPECT_TRUE(complete_.empty());
  EXPECT_EQ(view_->Url(), kLogin);  // the command never loads
  EXPECT_EQ(view_->GetValue("passBox"), "a&b") << "the page stays";

  // The label unticks the box again; a form submitted without a button sends the same fields.
  ASSERT_TRUE(view_->Click("saveLabel"));
  // With the box unticked by its label, the second submission has no "save" field at all.
  ASSERT_TRUE(view_->SetValue("userSelect", "lee"));
  ASSERT_TRUE(view_->SubmitForm(std::size_t{0}));
  EXPECT_EQ(before_.back(), "app:UserLogin?user=lee&pass=a%26b");
}

// An app: URL is cancelled even though the callback returns false for it; Navigate on "APP:" still
// reports kCancelled, and the record shows the lowered scheme.
TEST_P(HtmlViewContractTest, AppUrlsNeverLoadWhateverTheCallbackSays) {
  Open(kLinks);
  ASSERT_TRUE(view_->Click("command"));
  EXPECT_EQ(before_, std::vector<std::string>{"app:UserLogout"});
  EXPECT_EQ(view_->Navigate("APP:Login?pass=x"), NavigateResult::kCancelled);
  EXPECT_EQ(before_.back(), "app:Login?pass=x");
  EXPECT_TRUE(complete_.empty());
  EXPECT_EQ(view_->Url(), kLinks);
  EXPECT_TRUE(view_->Element("command"));
}

TEST_P(HtmlViewContractTest, LinksFollowInsideTheLibraryUnlessCancelled) {
  Open(kLinks);
  // Both the direct Navigate and the click pass through the callback and are cancelled, so kNext
  // is recorded twice and the page stays.
  cancel_ = {kNext};
  EXPECT_EQ(view_->Navigate(kNext), NavigateResult::kCancelled);
  ASSERT_TRUE(view_->Click("next"));
  EXPECT_EQ(before_, (std::vector<std::string>{kNext, kNext}));
  EXPECT_TRUE(complete_.empty());
  EXPECT_EQ(view_->Url(), kLinks);

  // A click on a picture inside a link follows the link, resolved against the page.
  cancel_.clear();
  before_.clear();
  // Once cancel_ is empty the same target loads: one callback, one completion, and the old page's
  // elements are gone.
  ASSERT_TRUE(view_->Click("picture"));
  EXPECT_EQ(before_, std::vector<std::string>{kNext});
  EXPECT_EQ(complete_, std::vector<std::string>{kNext});
  EXPECT_EQ(view_->Url(), kNext);
  EXPECT_EQ(view_->Element("here").value_or(HtmlElementState{}).text, "Next");
  EXPECT_FALSE(view_->Element("picture")) << "the old page is gone";
}

TEST_P(HtmlViewContractTest, PagesThatCannotLoadLeaveAnEmptyPageAndTheReason) {
  // One library that does not exist and one page missing from an existing library; each round
  // starts from a fresh login page.
  for (const std::string url : {"res://no_such_library.dll/ABOUT.HTM", "res://pages.dll/NOPE.HTM"}) {
    Open(kLogin);
    EXPECT_EQ(view_->Navigate(url), NavigateResult::kFailed) << url;
    EXPECT_FALSE(view_->LoadError().empty()) << url;
    // A failed load still moves Url() to the failed address and fires the completion, but leaves
    // no elements.
    EXPECT_EQ(view_->Url(), url);
    EXPECT_EQ(complete_, std::vector<std::string>{url});
    EXPECT_FALSE(view_->Element("login")) << url;
  }
  Open(kLogin);
  // about:blank loads with an empty error and, like a failure, leaves no form elements.
  EXPECT_EQ(view_->Navigate("about:blank"), NavigateResult::kLoaded);
  EXPECT_EQ(view_->LoadError(), "");
  EXPECT_FALSE(view_->Element("login"));
}

TEST_P(HtmlViewContractTest, ClicksToggleChecksAndRadiosAsABrowserDoes) {
  Open(kOptions);
  ASSERT_TRUE(view_->Click("ShowTray"));
  EXPECT_TRUE(Checked("ShowTray"));
  ASSERT_TRUE(view_->Click("trayLabel"));
  EXPECT_FALSE(Checked("ShowTray"));

  ASSERT_TRUE(view_->Click("auto"));
  ASSERT_TRUE(view_->Click("never"));
  EXPECT_TRUE(Checked("never"));
  EXPECT_FALSE(Checked("auto"));
  // A second click on the chosen radio returns true and keeps it ticked, while a click on a
  // disabled box returns false and changes nothing.
  ASSERT_TRUE(view_->Click("never"));  // a ticked radio stays ticked
  EXPECT_TRUE(Checked("never"));

  EXPECT_FALSE(view_->Click("Locked"));
  EXPECT_FALSE(Checked("Locked"));
  EXPECT_TRUE(view_->Element("Locked").value_or(HtmlElementState{}).disabled);

  // Ticking a radio through SetChecked unticks the other one in its group, as a click does.
  ASSERT_TRUE(view_->SetChecked("auto", true));
  EXPECT_FALSE(Checked("never"));
  EXPECT_TRUE(view_->Click("note"));  // a text box takes a click and does nothing
  EXPECT_TRUE(before_.empty());
}

TEST_P(HtmlViewContractTest, OperationsByIdRefuseMissingAndUnsuitableElements) {
  Open(kOptions);
  EXPECT_FALSE(view_->Element("missing"));
  EXPECT_FALSE(view_->Click("missing"));
  EXPECT_FALSE(view_->SetValue("missing", "x"));
  EXPECT_EQ(view_->GetValue("missing"), std::nullopt);
  EXPECT_FALSE(view_->SetChecked("note", true));
  EXPECT_FALSE(view_->AddOption("note", "a", "a"));
  EXPECT_FALSE(view_->SubmitForm("note"));
  // Index 1 is refused as a form on this page.
  EXPECT_FALSE(view_->SubmitForm(std::size_t{1}));
  Open(kLinks);
  EXPECT_FALSE(view_->SetValue("text", "x"));
  // A paragraph exists but holds no value: SetValue refuses it, while GetValue returns an empty
  // string rather than nullopt.
  EXPECT_EQ(view_->GetValue("text"), "");
  const HtmlElementState text = view_->Element("text").value_or(HtmlElementState{});
  EXPECT_EQ(text.tag, "p");
  EXPECT_EQ(text.text, "plain");
}

TEST_P(HtmlViewContractTest, OtherWindowsAndOtherSchemesLeaveThePage) {
  Open(kLinks);
  // A link to another window goes only to the new-window callback, never to before-navigate.
  ASSERT_TRUE(view_->Click("blank"));
  EXPECT_EQ(new_window_, std::vector<std::string>{"http://www.halvex.test/support/"});
  EXPECT_TRUE(before_.empty());

  ASSERT_TRUE(view_->Click("mail"));
  EXPECT_EQ(before_, std::vector<std::string>{"mailto:support@halvex.test"});
  // A mailto link passes through before-navigate without leaving the page; a javascript: URL is
  // reported as ignored and reaches no callback.
  EXPECT_EQ(view_->Navigate("javascript:void(0)"), NavigateResult::kIgnored);
  EXPECT_TRUE(complete_.empty());
  EXPECT_EQ(view_->Url(), kLinks);
}

TEST_P(HtmlViewContractTest, ACommandMayNavigateFromInsideTheSubmission) {
  // As the preferences window does: the command's handler shows the next page and cancels.
  view_->SetBeforeNavigate([this](const std::string& url) {
    before_.push_back(SchemeLowered(url));
    if (!SchemeLowered(url).starts_with("app:")) return false;
    view_->Navigate(kNext);
    return true;
  });
  Open(kLogin);
  view_->AddOption("userSelect", "kim", "kim");
  ASSERT_TRUE(view_->Click("login"));
  // The password is empty because it was never set, and kNext is recorded by the nested call after
  // the command.
  EXPECT_EQ(before_, (std::vector<std::string>{"app:UserLogin?user=kim&pass=", kNext}));
  EXPECT_EQ(complete_, std::vector<std::string>{kNext});
  EXPECT_EQ(view_->Url(), kNext);
  EXPECT_TRUE(view_->Element("here"));
}

TEST_P(HtmlViewContractTest, ARefreshReachesItsPageThroughBeforeNavigate) {
  Open(kRefresh);
  // The headless view leaves the refresh to its owner; the engine follows it by itself.
  if (view_->PendingRefresh()) {
    EXPECT_TRUE(view_->FollowPendingRefresh());
  }
  EXPECT_TRUE(PumpUntil([&] { return view_->Url() == kNext; })) << view_->Url();
  EXPECT_EQ(before_, std::vector<std::string>{kNext});
  EXPECT_EQ(complete_, std::vector<std::string>{kNext});
}

TEST_P(HtmlViewContractTest, ServicePagesLoadButCannotLeadIntoResourceLibraries) {
  WebServer web;
  Open(web.Url("/lure.htm"));
  EXPECT_TRUE(view_->Click("lib"));
  EXPECT_TRUE(view_->Click("go"));
  EXPECT_EQ(view_->Url(), web.Url("/lure.htm"));
  // front() is only read when the expectation fails, which is when before_ is not empty.
  EXPECT_TRUE(before_.empty()) << before_.front();

  // The relative link resolves against the server page and loads normally.
  ASSERT_TRUE(view_->Click("on"));
  EXPECT_EQ(view_->Url(), web.Url("/top.htm"));
  EXPECT_TRUE(view_->Element("top"));
  // The program itself may still go there.
  EXPECT_EQ(view_->Navigate(kNext), NavigateResult::kLoaded);
}

// Runs every test once per view, named with the suffix "Headless" or "Engine".
INSTANTIATE_TEST_SUITE_P(Views, HtmlViewContractTest, testing::Values(Implementation::kHeadless, Implementation::kEngine),
                         [](const testing::TestParamInfo<Implementation>& param) {
                           return param.param == Implementation::kHeadless ? "Headless" : "Engine";
                         });

}  // namespace
}  // namespace framework
