// The preferences window in this process, headless, over the shipped resource library's tables
// (some strings changed where a test needs it), with a state server window as its owner.
#include <dlfcn.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "control/core/state_server_window.h"
#include "control/ui/preferences_host.h"
#include "control/ui/preferences_window.h"
#include "framework/core/message_loop.h"
#include "framework/core/resource_module.h"
#include "framework/html/html_view_registry.h"
#include "framework/ui/tree_view.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace std::chrono_literals;

// The prefix of every resource page the window loads. Each expected address in these tests is this
// prefix plus a page file name.
constexpr const char* kPages = "res://quorin7.dll/";

// The owner, noting the closing messages it receives.
class RecordingServer : public control::StateServerWindow {
 public:
  // The message values in the order they arrived, compared as a whole by OkAndCancelTellTheOwner.
  std::vector<framework::UINT> closings;

 protected:
  // Records only the two closing messages, then still hands every message to the base window, so
  // the owner handles them as it would without the recording.
  bool OnWndMsg(const framework::MSG& msg, framework::LRESULT& result) override {
    if (msg.message == control::kMsgPreferencesOk || msg.message == control::kMsgPreferencesCancel) {
      closings.push_back(msg.message);
    }
    return StateServerWindow::OnWndMsg(msg, result);
  }
};

class PreferencesWindowTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    setenv("QUORIN7_UI", "headless", 1);
    // Service pages fail at once: nothing listens there.
    std::ofstream(root() / "hosts") << "service.halvex.test 127.0.0.1:1\n";
    // Gives every test a resource module, even one that never changes strings. A test that needs
    // changed strings calls UseResources again before Open, which replaces this module.
    UseResources({});
    ASSERT_TRUE(server_.Create("StateServer"));
    // Set on the created owner's settings. Tests later change other values of the same settings
    // object, such as the dial mode and the maintenance command.
    server_.settings().values().group = "family";
  }

  void TearDown() override {
    // Runs the closed hook of a window installed through the hooks before the hooks are cleared
    // and the owner destroyed. Then the test's own window is reset before its owner, and the
    // resource module is removed last.
    if (control::UiHooks().preferences_closed) control::UiHooks().preferences_closed();
    control::UiHooks() = {};
    window_.reset();
    server_.DestroyWindow();
    framework::SetAppResourceModule(nullptr);
  }

  // The shipped library's tables with the strings of `changed` replaced.
  void UseResources(const std::map<std::uint32_t, std::string>& changed) {
    // Loads the library, copies its table and installs a module whose strings point into strings_
    // and texts_. Both members must outlive the installed module, because the entries hold c_str
    // pointers into texts_. The library handle is not closed here, so the strings that were not
    // changed stay readable.
    void* library = dlopen(Q7_BIN_DIR "/quorin7.dll", RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    auto tables = reinterpret_cast<const Q7ResourceTable* (*)()>(dlsym(library, "Q7Resources"));
    ASSERT_NE(tables, nullptr);
    // A copy of the table header, so redirecting its strings pointer leaves the library's own
    // table untouched.
    table_ = *tables();
    texts_ = changed;
    strings_.assign(table_.strings, table_.strings + table_.string_count);
    for (Q7StringResource& entry : strings_) {
      // Ids not in `changed` keep the library's text. An id in `changed` that the table lacks is
      // ignored.
      if (auto it = texts_.find(entry.id); it != texts_.end()) entry.text = it->second.c_str();
    }
    table_.strings = strings_.data();
    framework::SetAppResourceModule(std::make_shared<framework::ResourceModule>(table_, "quorin7.dll"));
  }

  // Creates the window with the recording server as its owner and caches the section tree for the
  // helpers below. It must follow any UseResources call, since the window reads the resources
  // installed at that time.
  void Open() {
    window_ = std::make_unique<control::PreferencesWindow>(&server_);
    ASSERT_TRUE(window_->Create());
    tree_ = window_->GetDlgItemAs<framework::TreeView>(control::kSectionTreeId);
    ASSERT_NE(tree_, nullptr);
  }

  // What the page sends: a navigation to an app: address.
  void PageCommand(const std::string& url) { window_->Navigate(url); }

  std::string Url() {
    std::string url;
    // If no html view is registered for the window's handle, the callback never runs and the
    // result stays empty.
    framework::WithHtmlView(window_->hwnd(), [&](framework::HtmlView& view) { url = view.Url(); });
    return url;
  }

  // The text of the selected tree item, checked after commands to see which section the window
  // chose.
  std::string Selected() const { return tree_->GetItemText(tree_->GetSelectedItem()); }

  // Gathers the children of every root whose text matches, so a missing root gives an empty list.
  std::vector<std::string> Children(const std::string& text) const {
    std::vector<std::string> texts;
    for (framework::HTREEITEM item = tree_->GetRootItem(); item; item = tree_->GetNextSiblingItem(item)) {
      if (tree_->GetItemText(item) != text) continue;
      for (auto child = tree_->GetChildItem(item); child; child = tree_->GetNextSiblingItem(child)) {
        texts.push_back(tree_->GetItemText(child));
      }
    }
    return texts;
  }

  // Only top-level items, in tree order, which is the order the expected lists use.
  std::vector<std::string> Roots() const {
    std::vector<std::string> texts;
    for (framework::HTREEITEM item = tree_->GetRootItem(); item; item = tree_->GetNextSiblingItem(item)) {
      texts.push_back(tree_->GetItemText(item));
    }
    return texts;
  }

  // Dispatches only what is already queued, without waiting, so messages the window posted are
  // delivered before the test checks them.
  void PumpMessages() {
    framework::MSG msg;
    while (framework::PeekMessage(msg)) framework::DispatchMessage(msg);
  }

  // The library table's copy whose strings pointer is redirected to strings_.
  Q7ResourceTable table_{};
  std::map<std::uint32_t, std::string> texts_;
  std::vector<Q7StringResource> strings_;
  // Members are destroyed in reverse order, so window_ goes before its owner even when TearDown
  // does not run first.
  RecordingServer server_;
  std::unique_ptr<control::PreferencesWindow> window_;
  // Owned by the window, so it is valid only from Open until the window is destroyed.
  framework::TreeView* tree_ = nullptr;
};

// With unchanged tables the window opens on About, with About selected. The expected lists pin the
// order of the shipped root sections and Administration children.
TEST_F(PreferencesWindowTest, OpensOnAboutWithTheShippedSections) {
  Open();
  EXPECT_EQ(Url(), std::string(kPages) + "ABOUT.HTM");
  EXPECT_EQ(Selected(), "About");
  EXPECT_EQ(Roots(), (std::vector<std::string>{"About", "User", "Site Review", "Administration"}));
  EXPECT_EQ(Children("Administration"),
            (std::vector<std::string>{"My Account", "Profiles", "Options", "Maintenance", "Upgrade"}));
}

TEST_F(PreferencesWindowTest, ChangedSpareSectionsAreShownAndLoadTheirPage) {
  // The changed texts appear as one new root, between Site Review and Administration, and one new
  // Administration child after Upgrade. The new root is linked to a resource page.
  UseResources({{123, "Family Rules"}, {124, std::string(kPages) + "OFFLINE.HTM"}, {125, "blank"},
                {129, "Reports"}, {130, "http://service.halvex.test/reports.asp"}});
  Open();
  EXPECT_EQ(Roots(), (std::vector<std::string>{"About", "User", "Site Review", "Family Rules", "Administration"}));
  EXPECT_EQ(Children("Administration"),
            (std::vector<std::string>{"My Account", "Profiles", "Options", "Maintenance", "Upgrade", "Reports"}));
  // Leaves the new section first, so selecting it is a real change that loads its page.
  PageCommand("app:goto/about");
  // UserSelect acts like a user's click, and that click is what loads the section's page.
  ASSERT_TRUE(tree_->UserSelect(tree_->FindVisibleItem("Family Rules")));
  EXPECT_EQ(Url(), std::string(kPages) + "OFFLINE.HTM");
}

TEST_F(PreferencesWindowTest, GotoSelectsVisibleSectionsOnly) {
  Open();
  struct Step {
    const char* command;
    const char* selected;
    const char* page;
  };
  // Each step depends on the state the one before it left. After a goto, Administration is
  // selected but not expanded, so its child myaccount is not visible and the window falls back to
  // About.
  const Step steps[] = {
      {"app:goto/administration", "Administration", "ADMINLOGIN.HTM"},
      {"APP:GOTO:About", "About", "ABOUT.HTM"},               // scheme and prefix in any case
      {"app:goto?sitereview", "Site Review", nullptr},        // any one separator character
      {"app:goto", "About", "ABOUT.HTM"},                     // no word: About
      {"app:goto/myaccount", "About", "ABOUT.HTM"},           // collapsed Administration: not visible
      {"app:goto/administration", "Administration", "ADMINLOGIN.HTM"},
      {"app:goto/nothing", "About", "ABOUT.HTM"},
      {"app:goto/administration", "Administration", "ADMINLOGIN.HTM"},
      {"app:goto//sitereview", "About", "ABOUT.HTM"},         // only one character is skipped
  };
  for (const Step& step : steps) {
    PageCommand(step.command);
    EXPECT_EQ(Selected(), step.selected) << step.command;
    // A null page checks only the selection. The Site Review address is checked after the loop.
    if (step.page) {
      EXPECT_EQ(Url(), std::string(kPages) + step.page) << step.command;
    }
  }
  // Site Review is the only section in these steps whose page is a service address and not a
  // resource page.
  PageCommand("app:goto/sitereview");
  EXPECT_EQ(Url(), "http://service.halvex.test/v7/master/sitereview.asp");
}

TEST_F(PreferencesWindowTest, AdministrationDoesNotExpandOutsideAdministratorMode) {
  Open();
  framework::HTREEITEM administration = tree_->FindVisibleItem("Administration");
  // Outside administrator mode the expand request is refused, and the refusal itself selects
  // Administration and loads the login page.
  EXPECT_FALSE(tree_->UserExpand(administration, true));
  EXPECT_FALSE(tree_->IsExpanded(administration));
  EXPECT_EQ(Selected(), "Administration") << "the refusal shows the administrator login";
  EXPECT_EQ(Url(), std::string(kPages) + "ADMINLOGIN.HTM");
  // A second refusal must not toggle anything or move to another page.
  EXPECT_FALSE(tree_->UserExpand(administration, true));
  EXPECT_EQ(Url(), std::string(kPages) + "ADMINLOGIN.HTM");
}

TEST_F(PreferencesWindowTest, AdministratorLogoutWithoutAdministrationItemKeepsThePage) {
  Open();
  // Deleting the item means the logout cannot find Administration. The window must still stay on
  // About and leave administrator mode.
  tree_->DeleteItem(tree_->FindVisibleItem("Administration"));
  PageCommand("app:Logout");
  EXPECT_EQ(Url(), std::string(kPages) + "ABOUT.HTM");
  EXPECT_FALSE(window_->AdminMode());
}

TEST_F(PreferencesWindowTest, CommandsAreMatchedByPrefixIgnoringCase) {
  Open();
  // No group password can be had (the service is unreachable): an administrator login of any
  // spelling ends with the error status and leaves the page alone.
  for (const char* command : {"app:Login?pass=x", "app:login?pass=x", "app:LoginX?pass=x"}) {
    // Going back to About before each command makes the page check hold for each spelling
    // separately.
    PageCommand("app:goto/about");
    PageCommand(command);
    EXPECT_EQ(Url(), std::string(kPages) + "ABOUT.HTM") << command;
    auto* status = window_->GetDlgItemAs<framework::StatusBar>(control::kStatusBarId);
    ASSERT_NE(status, nullptr);
    // The exact text of the first status pane, leading spaces included, and its borderless style.
    EXPECT_EQ(status->GetText(0), "  An Error Has Occured.") << command;
    EXPECT_EQ(status->GetTextType(0), framework::SBT_NOBORDERS);
  }
  // Neither an unknown command nor an empty one may move the page.
  PageCommand("app:Unknown");
  PageCommand("app:");
  EXPECT_EQ(Url(), std::string(kPages) + "ABOUT.HTM");
}

TEST_F(PreferencesWindowTest, MaintenanceCommandsRunTheMaintenanceProgram) {
  Open();
  for (const char* command : {"app:Uninstall", "app:reinstall"}) {
    // Each command runs the maintenance command setting as a program. touch creating the marker
    // shows it ran, and the marker is removed first so each command is checked on its own.
    std::filesystem::path marker = root() / "maintenance-ran";
    std::filesystem::remove(marker);
    server_.settings().values().maintenance_command = "/usr/bin/touch " + marker.string();
    PageCommand(command);
    // The program runs as a separate process, so the test polls for up to ten seconds.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return std::filesystem::exists(marker); }, 10s)) << command;
  }
  // A path under the machine root that does not exist, so the program cannot start.
  server_.settings().values().maintenance_command = root().string() + "/no-such-program --x";
  PageCommand("app:Uninstall");  // a program that cannot start is ignored
  EXPECT_EQ(Url(), std::string(kPages) + "ABOUT.HTM");
}

// The About page's support links: the web site opens a new window and the address is mail; both
// go to the desktop's opener and the page stays.
TEST_F(PreferencesWindowTest, NewWindowLinksAndMailAddressesGoToTheDesktop) {
  // The opener script appends its first argument as one line to the opened file. owner_all makes
  // it executable.
  const std::filesystem::path opener = root() / "opener.sh";
  const std::filesystem::path opened = root() / "opened.txt";
  std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  // The window hands links to the program named here. The variable is unset at the end of the
  // test.
  setenv("QUORIN7_OPENER", opener.c_str(), 1);
  Open();
  for (const char* link : {"supportSite", "supportMail"}) {
    bool clicked = false;
    // clicked keeps Click's result, which must be true for both link names.
    framework::WithHtmlView(window_->hwnd(), [&](framework::HtmlView& view) { clicked = view.Click(link); });
    EXPECT_TRUE(clicked) << link;
  }
  // Each opener runs on its own: the lines may come in either order.
  auto lines = [&] {
    std::ifstream file(opened);
    std::multiset<std::string> read;
    for (std::string line; std::getline(file, line);) read.insert(line);
    return read;
  };
  // A multiset ignores the order but still needs each address exactly once.
  const std::multiset<std::string> expected{"http://www.halvex.test/support/", "mailto:support@halvex.test"};
  // On failure the message shows how many lines were read.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return lines() == expected; }, 10s)) << lines().size();
  // Neither link moved the window away from About.
  EXPECT_EQ(Url(), std::string(kPages) + "ABOUT.HTM");
  unsetenv("QUORIN7_OPENER");
}

// Each case creates the offline marker and sets or removes the dial-up marker. Only prompted or
// automatic dialing with dial-up present gets the service page and removes the offline marker.
// Every other case shows the offline page and leaves the marker in place.
TEST_F(PreferencesWindowTest, OfflineSectionsByDialMode) {
  struct Case {
    std::int32_t dial;
    bool can_dial;
    bool online_after;
  };
  const Case cases[] = {
      {control::kDialNever, false, false}, {control::kDialNever, true, false},
      {control::kDialPrompt, false, false}, {control::kDialPrompt, true, true},
      {control::kDialAuto, false, false},  {control::kDialAuto, true, true},
  };
  Open();
  const std::string site_review = "http://service.halvex.test/v7/master/sitereview.asp";
  for (const Case& c : cases) {
    std::string name = "dial " + std::to_string(c.dial) + (c.can_dial ? " with" : " without") + " dial-up";
    // Writing an empty string creates or truncates the marker file.
    std::ofstream(root() / "offline") << "";
    if (c.can_dial) {
      // The dial-up file being present is what can_dial means in these cases.
      std::ofstream(root() / "dial-up") << "";
    } else {
      std::filesystem::remove(root() / "dial-up");
    }
    server_.settings().values().dial = c.dial;
    PageCommand("app:goto/about");
    EXPECT_EQ(Url(), std::string(kPages) + "ABOUT.HTM") << name << ": About is always shown";
    PageCommand("app:goto/sitereview");
    EXPECT_EQ(Url(), c.online_after ? site_review : std::string(kPages) + "OFFLINE.HTM") << name;
    // Whether the marker is still there after the visit tells whether the window went back online.
    EXPECT_EQ(std::filesystem::exists(root() / "offline"), !c.online_after) << name;
  }
}

TEST_F(PreferencesWindowTest, OkAndCancelTellTheOwner) {
  Open();
  // Both commands are sent at once. The pump then delivers what the window posted to its owner,
  // which must have recorded exactly these two values, in the order the commands were sent.
  window_->SendMessage(framework::WM_COMMAND, framework::IDOK);
  window_->SendMessage(framework::WM_COMMAND, framework::IDCANCEL);
  PumpMessages();
  EXPECT_EQ(server_.closings, (std::vector<framework::UINT>{0x8006, 0x8007}));
}

TEST_F(PreferencesWindowTest, OpeningForLoginBringsTheWindowInFrontWithoutStayingTopmost) {
  // Installs the window through the hooks instead of building it directly, then opens it for a
  // login on a named section.
  control::InstallPreferencesWindow(server_);
  control::UiHooks().open_preferences_for_login("Site Review");
  // The panel hook returns a base type, and the cast checks that it is the preferences window.
  auto* window = dynamic_cast<control::PreferencesWindow*>(control::UiHooks().preferences_panel());
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->IsVisible());
  EXPECT_FALSE(window->IsTopmost());
  auto* tree = window->GetDlgItemAs<framework::TreeView>(control::kSectionTreeId);
  EXPECT_EQ(tree->GetItemText(tree->GetSelectedItem()), "Site Review");

  control::UiHooks().open_preferences();  // open already: brought forward, same window and section
  EXPECT_EQ(control::UiHooks().preferences_panel(), window);
  EXPECT_EQ(tree->GetItemText(tree->GetSelectedItem()), "Site Review");
  // After the closed hook, the panel hook reports no window.
  control::UiHooks().preferences_closed();
  EXPECT_EQ(control::UiHooks().preferences_panel(), nullptr);
}

TEST_F(PreferencesWindowTest, WithoutOwnerOkEndsTheDialog) {
  // With a null owner there is no one to notify, so OK must end the dialog itself and hide the
  // window.
  window_ = std::make_unique<control::PreferencesWindow>(nullptr);
  ASSERT_TRUE(window_->Create());
  window_->ShowWindow(framework::SW_SHOW);
  window_->SendMessage(framework::WM_COMMAND, framework::IDOK);
  EXPECT_FALSE(window_->IsVisible());
}

}  // namespace
