#include "framework/html/headless_html_view.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/html/res_url.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"
#include "tests/support/test_pages.h"

namespace framework {
namespace {

using namespace testing_support::pages;

// A view over the in-memory library pages.dll (the application's resource module), recording
// what its callbacks are told. BeforeNavigate cancels the URLs in `cancel`.
class HtmlViewTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    // Registers the in-memory pages library; TearDown undoes this by setting the application
    // resource module to null.
    UsePagesLibrary();
    // Returning true cancels the navigation, so exactly the URLs in cancel_ are stopped.
    view_.SetBeforeNavigate([this](const std::string& url) {
      before_.push_back(url);
      return std::find(cancel_.begin(), cancel_.end(), url) != cancel_.end();
    });
    view_.SetNavigateComplete([this](const std::string& url) { complete_.push_back(url); });
    view_.SetNewWindow([this](const std::string& url) { new_window_.push_back(url); });
  }
  void TearDown() override { SetAppResourceModule(nullptr); }

  void Open(const std::string& url) {
    // The load error is printed when the page fails to load.
    ASSERT_EQ(view_.Navigate(url), NavigateResult::kLoaded) << view_.LoadError();
    // Open's own navigation is cleared from the records, so later expectations count only what the
    // test does.
    before_.clear();
    complete_.clear();
  }

  HeadlessHtmlView view_;
  std::vector<std::string> before_;
  std::vector<std::string> complete_;
  std::vector<std::string> new_window_;
  std::vector<std::string> cancel_;
};

TEST_F(HtmlViewTest, LoginFormSubmitsTheCommandWithItsFieldsInOrder) {
  Open(kLogin);
  // The first option added becomes the choice, and it stays so after the second is added.
  ASSERT_TRUE(view_.AddOption("userSelect", "kim", "kim"));
  ASSERT_TRUE(view_.AddOption("userSelect", "lee", "lee"));
  EXPECT_EQ(view_.GetValue("userSelect"), "kim");
  ASSERT_TRUE(view_.SetValue("passBox", "a&b"));
  // A click on the checkbox ticks it, so it is sent with the default value "on".
  ASSERT_TRUE(view_.Click("save"));

  // The fields go out in document order with '&' in the password percent-encoded. Because app:
  // URLs never load, there is no completion and the page stays.
  ASSERT_TRUE(view_.Click("login"));
  EXPECT_EQ(before_, std::vector<std::string>{"app:UserLogin?user=kim&pass=a%26b&save=on"});
  EXPECT_TRUE(complete_.empty());
  EXPECT_EQ(view_.Url(), kLogin);  // the command never loads

  // The label unticks the box again; a form submitted without a button sends the same fields.
  ASSERT_TRUE(view_.Click("saveLabel"));
  ASSERT_TRUE(view_.SetValue("userSelect", "lee"));
  // The std::size_t argument picks the overload that submits the first form by index rather than
  // by id.
  ASSERT_TRUE(view_.SubmitForm(std::size_t{0}));
  // The box unticked through its label is left out of the fields.
  EXPECT_EQ(before_.back(), "app:UserLogin?user=lee&pass=a%26b");
}

TEST_F(HtmlViewTest, AppUrlsNeverLoadWhateverTheCallbackSays) {
  Open(kLinks);
  // The scheme is recognised in any case.
  ASSERT_TRUE(view_.Click("command"));
  EXPECT_EQ(before_, std::vector<std::string>{"ApP:UserLogout"});
  // cancel_ is empty, so the callback did not cancel; an app: URL is reported as cancelled anyway,
  // and the page stays loaded.
  EXPECT_EQ(view_.Navigate("APP:Login?pass=x"), NavigateResult::kCancelled);
  EXPECT_EQ(before_.back(), "APP:Login?pass=x");
  EXPECT_TRUE(complete_.empty());
  EXPECT_EQ(view_.Url(), kLinks);
  EXPECT_NE(view_.GetElementById("command"), nullptr);
}

TEST_F(HtmlViewTest, BeforeNavigateMayCancel) {
  Open(kLinks);
  // The callback now returns true for this URL.
  cancel_ = {kNext};
  EXPECT_EQ(view_.Navigate(kNext), NavigateResult::kCancelled);
  ASSERT_TRUE(view_.Click("next"));
  // Navigate and Click both consult the callback before loading.
  EXPECT_EQ(before_, (std::vector<std::string>{kNext, kNext}));
  EXPECT_TRUE(complete_.empty());
  EXPECT_EQ(view_.Url(), kLinks);
}

TEST_F(HtmlViewTest, RelativeReferencesStayInsideTheLibrary) {
  Open(kLinks);
  auto picture = view_.ResolveReference(*view_.GetElementById("picture")->Attribute("src"));
  ASSERT_EQ(picture, "res://pages.dll/PIC.BMP");
  std::string error;
  // The resolved URL names a real resource whose size matches the picture data.
  auto found = FindResResource(*picture, error);
  ASSERT_TRUE(found) << error;
  EXPECT_EQ(found->resource->size, kPicture.size());

  // A followed link reports both before and after loading.
  ASSERT_TRUE(view_.Click("next"));
  EXPECT_EQ(before_, std::vector<std::string>{kNext});
  EXPECT_EQ(complete_, std::vector<std::string>{kNext});
  EXPECT_EQ(view_.Url(), kNext);
  EXPECT_EQ(view_.Document().Title(), "Next");

  // A click on a picture inside a link follows the link; the library name takes any case.
  Open("RES://PAGES.DLL/LINKS.HTM");
  // The link's target is resolved against the page's capitalised base and keeps that case.
  ASSERT_TRUE(view_.Click("picture"));
  EXPECT_EQ(view_.Url(), "RES://PAGES.DLL/NEXT.HTM");
  EXPECT_EQ(view_.Document().Title(), "Next");
}

// Loading a library runs its code: an address never loads a library that is not a resource
// library, not even one beside the program where resource libraries are looked for.
TEST_F(HtmlViewTest, AddressesNeverLoadOtherLibraries) {
  // Both cases of the probe library's name are tried. The environment variable staying unset is
  // what shows the library's code never ran.
  for (const char* name : {"libq7_load_probe.so", "LIBQ7_LOAD_PROBE.SO"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(view_.Navigate(std::string("res://") + name + "/PAGE.HTM"), NavigateResult::kFailed);
    EXPECT_EQ(getenv("Q7_LOAD_PROBE"), nullptr);
  }
}

TEST_F(HtmlViewTest, OtherLibrariesLoadByFileName) {
  // A library other than the registered pages is still loaded by its file name.
  EXPECT_EQ(view_.Navigate("res://test_resources.dll/about.htm"), NavigateResult::kLoaded)
      << view_.LoadError();
  EXPECT_NE(view_.Document().root().Text().find("Halvex for Windows"), std::string::npos);
  // References in that page resolve inside that same library.
  EXPECT_EQ(view_.ResolveReference("BANNER.BMP"), "res://test_resources.dll/BANNER.BMP");
}

TEST_F(HtmlViewTest, PagesThatCannotLoadLeaveAnEmptyPageAndTheReason) {
  // An unknown library, a missing resource, an empty resource name, and res: without "//".
  const std::string cases[] = {
      "res://no_such_library.dll/ABOUT.HTM",
      "res://pages.dll/NOPE.HTM",
      "res://pages.dll/",
      "res:pages.dll/LOGIN.HTM",
  };
  for (const std::string& url : cases) {
    // A good page is loaded first each time, so the check shows a failure replacing it.
    Open(kLogin);
    EXPECT_EQ(view_.Navigate(url), NavigateResult::kFailed) << url;
    EXPECT_FALSE(view_.LoadError().empty()) << url;
    // Even on failure the URL becomes the one asked for, completion fires once, and the old page's
    // elements are gone.
    EXPECT_EQ(view_.Url(), url);
    EXPECT_EQ(complete_, std::vector<std::string>{url});
    EXPECT_EQ(view_.GetElementById("login"), nullptr);
  }
  Open(kLogin);
  // about:blank loads successfully, clears the error and leaves an empty page.
  EXPECT_EQ(view_.Navigate("about:blank"), NavigateResult::kLoaded);
  EXPECT_EQ(view_.LoadError(), "");
  EXPECT_EQ(view_.GetElementById("login"), nullptr);
}

TEST_F(HtmlViewTest, MetaRefreshWaitsForTheOwner) {
  Open(kLaterRefresh);
  // The refresh is held rather than followed: it records its target and its 2 s delay, and the URL
  // does not change.
  ASSERT_TRUE(view_.PendingRefresh());
  EXPECT_EQ(*view_.PendingRefresh(), (MetaRefresh{kNext, std::chrono::seconds(2)}));
  EXPECT_EQ(view_.Url(), kLaterRefresh);

  // Following the refresh goes through BeforeNavigate like any navigation, and the refresh is used
  // up afterwards.
  ASSERT_TRUE(view_.FollowPendingRefresh());
  EXPECT_EQ(before_, std::vector<std::string>{kNext});
  EXPECT_EQ(view_.Url(), kNext);
  EXPECT_FALSE(view_.PendingRefresh());
  EXPECT_FALSE(view_.FollowPendingRefresh());

  // A cancelled refresh is spent; loading another page drops a refresh not yet followed.
  Open(kLaterRefresh);
  cancel_ = {kNext};
  // FollowPendingRefresh returns true even when the callback cancels; the page stays and the
  // refresh is gone.
  EXPECT_TRUE(view_.FollowPendingRefresh());
  EXPECT_EQ(view_.Url(), kLaterRefresh);
  EXPECT_FALSE(view_.PendingRefresh());
  Open(kLaterRefresh);
  // Loading another page drops a refresh that was never followed.
  Open(kLogin);
  EXPECT_FALSE(view_.PendingRefresh());
}

TEST_F(HtmlViewTest, ClicksToggleChecksAndRadiosAsABrowserDoes) {
  Open(kOptions);
  auto checked = [this](const char* id) { return view_.GetElementById(id)->Checked(); };
  ASSERT_TRUE(view_.Click("ShowTray"));
  EXPECT_TRUE(checked("ShowTray"));
  // A click on the label toggles its box back off.
  ASSERT_TRUE(view_.Click("trayLabel"));
  EXPECT_FALSE(checked("ShowTray"));

  ASSERT_TRUE(view_.Click("auto"));
  ASSERT_TRUE(view_.Click("never"));
  EXPECT_TRUE(checked("never"));
  EXPECT_FALSE(checked("auto"));
  ASSERT_TRUE(view_.Click("never"));  // a ticked radio stays ticked
  EXPECT_TRUE(checked("never"));

  // This control's click is refused and leaves it unticked.
  EXPECT_FALSE(view_.Click("Locked"));
  EXPECT_FALSE(checked("Locked"));

  // Ticking a radio in code unticks its group partner, just as a click does.
  ASSERT_TRUE(view_.SetChecked("auto", true));
  EXPECT_FALSE(checked("never"));
  EXPECT_TRUE(view_.Click("note"));  // a text box takes a click and does nothing
  EXPECT_TRUE(before_.empty());
}

TEST_F(HtmlViewTest, OperationsByIdRefuseMissingAndUnsuitableElements) {
  Open(kOptions);
  EXPECT_FALSE(view_.Click("missing"));
  EXPECT_FALSE(view_.SetValue("missing", "x"));
  EXPECT_EQ(view_.GetValue("missing"), std::nullopt);
  // A text box has no checked state, cannot take options and is not a form.
  EXPECT_FALSE(view_.SetChecked("note", true));
  EXPECT_FALSE(view_.AddOption("note", "a", "a"));
  EXPECT_FALSE(view_.SubmitForm("note"));
  // An index that names no form on this page is refused.
  EXPECT_FALSE(view_.SubmitForm(std::size_t{1}));
  Open(kLinks);
  // SetValue refuses this element, yet GetValue gives an empty string rather than nullopt because
  // the element exists.
  EXPECT_FALSE(view_.SetValue("text", "x"));
  EXPECT_EQ(view_.GetValue("text"), "");
}

TEST_F(HtmlViewTest, OtherWindowsAndOtherSchemesLeaveThePage) {
  Open(kLinks);
  // A link to another window goes only to the NewWindow callback, never to BeforeNavigate.
  ASSERT_TRUE(view_.Click("blank"));
  EXPECT_EQ(new_window_, std::vector<std::string>{"http://www.halvex.test/support/"});
  EXPECT_TRUE(before_.empty());

  // mailto: is reported to BeforeNavigate but not loaded; javascript: is ignored without any
  // callback.
  ASSERT_TRUE(view_.Click("mail"));
  EXPECT_EQ(before_, std::vector<std::string>{"mailto:support@halvex.test"});
  EXPECT_EQ(view_.Navigate("javascript:void(0)"), NavigateResult::kIgnored);
  EXPECT_TRUE(complete_.empty());
  EXPECT_EQ(view_.Url(), kLinks);
}

TEST_F(HtmlViewTest, ACommandMayNavigateFromInsideTheSubmission) {
  // As the preferences window does: the command's handler shows the next page and cancels.
  view_.SetBeforeNavigate([this](const std::string& url) {
    before_.push_back(url);
    if (!url.starts_with("app:")) return false;
    view_.Navigate(kNext);
    return true;
  });
  Open(kLogin);
  view_.AddOption("userSelect", "kim", "kim");
  ASSERT_TRUE(view_.Click("login"));
  // Both URLs reach BeforeNavigate in order, and only the nested navigation completes.
  EXPECT_EQ(before_, (std::vector<std::string>{"app:UserLogin?user=kim&pass=", kNext}));
  EXPECT_EQ(complete_, std::vector<std::string>{kNext});
  EXPECT_EQ(view_.Url(), kNext);
  EXPECT_EQ(view_.Document().Title(), "Next");
}

// A loopback web server in place of the service's pages.
class WebServer {
 public:
  WebServer() {
    // The page sits under /v7/, so "../top.htm" and "../find.asp" resolve to the server's root.
    server_.Get("/v7/page.asp", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(
          "<title>Service</title>\n<a id=up href='../top.htm'>up</a>\n"
          "<form action='../find.asp'><input name=q value='a b'><input type=submit id=go></form>",
          "text/html");
    });
    // Records the decoded q parameter so the test can compare what the form sent.
    server_.Get("/find.asp", [this](const httplib::Request& request, httplib::Response& response) {
      query_ = request.get_param_value("q");
      response.set_content("<title>Found</title>", "text/html");
    });
    server_.Get("/top.htm", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<title>Top</title>", "text/html");
    });
    server_.Get("/lure.htm", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(
          "<title>Lure</title>\n<meta http-equiv=refresh content='0; URL=res://pages.dll/NEXT.HTM'>"
          "<a id=lib href='res://pages.dll/NEXT.HTM'>x</a>"
          "<form action='res://pages.dll/NEXT.HTM'><input type=submit id=go></form>",
          "text/html");
    });
    // Binds a free loopback port, serves on its own thread, and waits until the server runs.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    testing_support::WaitUntil([this] { return server_.is_running(); }, std::chrono::seconds(10));
  }
  ~WebServer() { Stop(); }
  // The joinable check lets the destructor call Stop again after a test has already stopped the
  // server.
  void Stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string query_;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HtmlViewTest, ServicePagesLoadOverHttp) {
  WebServer web;
  Open(web.Url("/v7/page.asp"));
  EXPECT_EQ(view_.Document().Title(), "Service");
  // A GET form puts its fields in the URL with the space as '+', and the server decodes it back to
  // "a b".
  ASSERT_TRUE(view_.Click("go"));
  EXPECT_EQ(view_.Url(), web.Url("/find.asp?q=a+b"));
  EXPECT_EQ(view_.Document().Title(), "Found");
  EXPECT_EQ(web.query_, "a b");

  Open(web.Url("/v7/page.asp"));
  // "../top.htm" from /v7/page.asp resolves to /top.htm.
  ASSERT_TRUE(view_.Click("up"));
  EXPECT_EQ(view_.Url(), web.Url("/top.htm"));
  EXPECT_EQ(view_.Document().Title(), "Top");

  web.Stop();
  // Once the server has stopped, the load fails, the reason is kept and the page is emptied.
  EXPECT_EQ(view_.Navigate(web.Url("/top.htm")), NavigateResult::kFailed);
  EXPECT_FALSE(view_.LoadError().empty());
  EXPECT_EQ(view_.Document().Title(), "");
}

TEST_F(HtmlViewTest, ServicePagesCannotLeadIntoResourceLibraries) {
  WebServer web;
  Open(web.Url("/lure.htm"));
  // The clicks are accepted, yet no navigation starts, and the refresh cannot be followed.
  EXPECT_TRUE(view_.Click("lib"));
  EXPECT_TRUE(view_.Click("go"));
  EXPECT_FALSE(view_.FollowPendingRefresh());
  EXPECT_EQ(view_.Url(), web.Url("/lure.htm"));
  // The blocked URLs never even reach BeforeNavigate; on failure the first recorded URL is
  // printed.
  EXPECT_TRUE(before_.empty()) << before_.front();

  // The program itself may still go there.
  EXPECT_EQ(view_.Navigate(kNext), NavigateResult::kLoaded);
}

}  // namespace
}  // namespace framework
