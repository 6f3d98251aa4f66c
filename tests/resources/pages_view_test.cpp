// The pages of quorin7.dll in the headless HTML view, acted on as the program and a person do:
// their forms must submit the app: commands the program dispatches, with the fields in order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/html/headless_html_view.h"
#include "tests/resources/resource_library.h"

namespace {

using framework::HeadlessHtmlView;
using framework::NavigateResult;

std::string PageUrl(const std::string& page) { return "res://quorin7.dll/" + page; }

// The view with quorin7.dll as the application's resource module, as the program sets it up;
// every URL that BeforeNavigate sees is recorded, and app: commands are cancelled as the
// program's view does.
class PagesViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLibrary();
    view_.SetBeforeNavigate([this](const std::string& url) {
      seen_.push_back(url);
      return url.starts_with("app:");
    });
  }

  static void ResetLibrary() {
    framework::ResourceLoadError error;
    auto module = framework::ResourceModule::Load(resource_tests::LibraryPath(), error);
    ASSERT_TRUE(module) << error.text;
    framework::SetAppResourceModule(std::move(module));
  }
  void TearDown() override { framework::SetAppResourceModule(nullptr); }

  void Open(const std::string& page) {
    ASSERT_EQ(view_.Navigate(PageUrl(page)), NavigateResult::kLoaded) << view_.LoadError();
    seen_.clear();
  }

  // Clicks the page's only submit button and returns the URL the submission went to.
  std::string SubmitByButton() {
    auto& document = view_.Document();
    std::vector<framework::HtmlElement*> buttons;
    for (framework::HtmlElement* input : document.ElementsByTag("input"))
      if (input->Type() == "submit") buttons.push_back(input);
    if (buttons.size() != 1) return "expected one submit button";
    // The program's buttons have no id; give the button one to click it as the automation does.
    buttons.front()->SetAttribute("id", "submitButton");
    seen_.clear();
    if (!view_.Click("submitButton") || seen_.size() != 1) return "no single navigation";
    return seen_.front();
  }

  HeadlessHtmlView view_;
  std::vector<std::string> seen_;
};

TEST_F(PagesViewTest, UserLoginPagesSubmitTheUserLoginCommand) {
  for (const char* page : {"USERLOGIN.HTM", "USERINCORRECT.HTM"}) {
    SCOPED_TRACE(page);
    Open(page);
    // As the program fills the list: the last user first, then the others.
    for (const char* user : {"kim", "lee", "ann"}) ASSERT_TRUE(view_.AddOption("userSelect", user, user));
    EXPECT_EQ(view_.GetValue("userSelect"), "kim");
    ASSERT_TRUE(view_.SetValue("passBox", "secret"));
    EXPECT_EQ(SubmitByButton(), "app:UserLogin?user=kim&pass=secret");
    EXPECT_EQ(view_.Url(), PageUrl(page));

    ASSERT_TRUE(view_.Click("auto"));  // "Save Password" / "Automatically login"
    ASSERT_TRUE(view_.SetValue("userSelect", "lee"));
    ASSERT_TRUE(view_.SetValue("passBox", "p w&d"));
    EXPECT_EQ(SubmitByButton(), "app:UserLogin?user=lee&pass=p+w%26d&save=on");
  }
}

TEST_F(PagesViewTest, AdminLoginPagesSubmitThePasswordOnly) {
  for (const char* page : {"ADMINLOGIN.HTM", "ADMININCORRECT.HTM"}) {
    SCOPED_TRACE(page);
    Open(page);
    // The account box is filled by the program but has no name, so it is not submitted.
    ASSERT_TRUE(view_.SetValue("groupBox", "family"));
    ASSERT_TRUE(view_.SetValue("passBox", "Adm1n"));
    EXPECT_EQ(SubmitByButton(), "app:Login?pass=Adm1n");
  }
}

TEST_F(PagesViewTest, DisplayOptionsSubmitTheTickedBoxesAndTheDialMode) {
  struct Case {
    std::vector<const char*> clicks;
    const char* expected;
  };
  const Case cases[] = {
      {{"ShowTray", "ShowBlocked", "ShowTaskbar", "auto"},
       "app:DisplayOptions?tray=on&blocked=on&taskbar=on&dial=auto"},
      {{"auto"}, "app:DisplayOptions?dial=auto"},
      {{"ShowTaskbar", "never", "prompt"}, "app:DisplayOptions?taskbar=on&dial=prompt"},
      {{"ShowTray", "ShowTray", "never"}, "app:DisplayOptions?dial=never"},
      {{}, "app:DisplayOptions?"},
  };
  for (const Case& c : cases) {
    Open("DISPLAYOPTIONS.HTM");
    for (const char* id : c.clicks) ASSERT_TRUE(view_.Click(id)) << id;
    ASSERT_TRUE(view_.Click("update"));
    EXPECT_EQ(seen_, std::vector<std::string>{c.expected});
  }
}

TEST_F(PagesViewTest, LogoutPagesPostTheActionAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"USERLOGOUT.HTM", "app:UserLogout"},
      {"ADMINLOGOUT.HTM", "app:Logout"},
  };
  for (const auto& [page, expected] : cases) {
    Open(page);
    EXPECT_EQ(SubmitByButton(), expected) << page;
  }
}

TEST_F(PagesViewTest, MaintenanceLinksAreCommands) {
  const std::pair<const char*, const char*> cases[] = {{"Uninstall", "app:Uninstall"},
                                                       {"Reinstall", "app:Reinstall"}};
  for (const auto& [text, expected] : cases) {
    Open("MAINTENANCE.HTM");
    for (framework::HtmlElement* link : view_.Document().ElementsByTag("a"))
      if (link->Text() == text) link->SetAttribute("id", "link");
    ASSERT_TRUE(view_.Click("link"));
    EXPECT_EQ(seen_, std::vector<std::string>{expected});
    EXPECT_EQ(view_.Url(), PageUrl("MAINTENANCE.HTM"));
  }
}

TEST_F(PagesViewTest, OptionsUpdatedReturnsToTheOptionsAfterOneSecond) {
  Open("DISPLAYOPTIONSUPDATED.HTM");
  ASSERT_TRUE(view_.PendingRefresh());
  EXPECT_EQ(view_.PendingRefresh()->url, PageUrl("DISPLAYOPTIONS.HTM"));
  EXPECT_EQ(view_.PendingRefresh()->delay, std::chrono::seconds(1));
  ASSERT_TRUE(view_.FollowPendingRefresh());
  EXPECT_EQ(view_.Url(), PageUrl("DISPLAYOPTIONS.HTM"));
  EXPECT_NE(view_.GetElementById("ShowTray"), nullptr);
}

TEST_F(PagesViewTest, BannerResolvesInsideTheLibrary) {
  for (const char* page : {"ABOUT.HTM", "OFFLINE.HTM"}) {
    Open(page);
    auto images = view_.Document().ElementsByTag("img");
    ASSERT_EQ(images.size(), 1u) << page;
    auto banner = view_.ResolveReference(*images.front()->Attribute("src"));
    EXPECT_EQ(banner, PageUrl("BANNER.BMP"));
    EXPECT_NE(resource_tests::Library().FindNamedResource("BANNER.BMP"), nullptr);
  }
}

}  // namespace
