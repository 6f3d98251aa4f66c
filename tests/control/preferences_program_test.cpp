// The preferences window of a headless quorin7 driven through uictl as a person would, against the
// stand-in filtering service on a private machine root.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "control/service/data_file_scrambler.h"
#include "tests/control/program_fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::SpawnProgram;
using testing_support::WaitUntil;

// Every uictl call finds the preferences window by this title.
constexpr const char* kWindow = "Filtering Preferences";
// Built-in pages are addressed by this prefix plus the page's file name; Page joins the two.
constexpr const char* kPages = "res://quorin7.dll/";
// Site Review opens this external address only when the program may go online; otherwise it shows
// the offline page.
constexpr const char* kSiteReview = "http://service.halvex.test/v7/master/sitereview.asp";

// Accounts the service is started with: one group with a group password and three users A, B and
// C, each with its own password; the group name ends in its suffix.
constexpr const char* kAccounts = R"({
  "categories": [{"bit": 0, "name": "Adult"}],
  "default_mask": 0, "default_cache": 1, "sites": [],
  "groups": [{
    "name": "familyX-sfx", "suffix": "X-sfx", "GPW": "parents",
    "users": [{"name": "A", "UPW": "apw"}, {"name": "B", "UPW": "bpw"}, {"name": "C", "UPW": "cpw"}]
  }]
})";

// Each test starts the service here and then writes settings and starts the resident program
// itself; TearDown stops only the resident child.
class PreferencesProgramTest : public testing_support::ProgramFixture {
 protected:
  // If StartService fails fatally, SetUp returns and the test body does not run.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartService(kAccounts)); }

  void TearDown() override {
    // Only a child with a positive pid is sent SIGTERM and given up to ten seconds to exit.
    if (resident_.pid() > 0) {
      resident_.Kill(SIGTERM);
      resident_.Wait(10s);
    }
  }

  // An installed group; nobody logs in automatically unless `auto_user` is given.
  void WriteSettings(const std::string& last_user = "B", const std::string& auto_user = "") {
    // auto_user wins: when given it becomes the stored last user and auto-login is set to 1;
    // otherwise last_user is stored with auto-login 0.
    ProgramFixture::WriteSettings({.group = "familyX-sfx",
                                   .suffix = "X-sfx",
                                   .last_user = auto_user.empty() ? last_user : auto_user,
                                   .auto_login = auto_user.empty() ? 0u : 1u,
                                   .saved_password = "whatever"});
  }

  // The program's output goes to a log under the private root, which tests can read back.
  void StartResident() { StartControlProgram(resident_, root() / "quorin7.log"); }
  // A second start asks the resident instance to open its preferences window.
  void OpenPreferences() {
    // The second instance must exit with 0 after passing the request on; the window then has to
    // appear within WindowOpen's timeout.
    auto second = RunProgram("quorin7");
    ASSERT_EQ(second.exit_code, 0) << second.output;
    ASSERT_TRUE(WindowOpen());
  }
  // uictl wait exits with 0 only once a window with this title exists within the timeout.
  bool WindowOpen() { return Ui({"wait", "--title", kWindow, "--timeout", "10000"}).exit_code == 0; }
  bool WindowGone() {
    // Polls the window list until the title no longer appears; false if WaitUntil gives up first.
    return WaitUntil([&] { return Ui({"list"}).output.find(kWindow) == std::string::npos; });
  }

  testing_support::RunResult Ui(const std::vector<std::string>& args) { return RunProgram("uictl", args); }
  // Runs uictl and expects success.
  std::string Do(const std::vector<std::string>& args) {
    auto result = Ui(args);
    // EXPECT rather than ASSERT, so a failing step is recorded and the test carries on with
    // whatever output it got.
    EXPECT_EQ(result.exit_code, 0) << "uictl failed: " << result.output;
    return result.output;
  }
  std::string Url() {
    std::string url = Do({"html", kWindow, "url"});
    // Only the first line of the output is the address.
    return url.substr(0, url.find('\n'));
  }
  std::string Element(const std::string& id) { return Do({"html", kWindow, "get", id}); }
  // The element comes back as JSON text; it counts as checked only when "checked":true appears in
  // it.
  bool Checked(const std::string& id) { return Element(id).find("\"checked\":true") != std::string::npos; }
  // Control 1000 is the section tree; the call fails for an item not currently shown, which Do
  // reports as a failure.
  void Select(const std::string& section) { Do({"select", kWindow, "1000", section}); }
  // Types into the page's password box, which reads back only as '*'s, and submits its (only) form.
  void SubmitPassword(const std::string& password) {
    Do({"html", kWindow, "set", "passBox", password});
    const std::string box = Element("passBox");
    // The box must read back as one '*' per typed character and must not contain the typed text,
    // e.g. a three-letter password reads back as "***".
    EXPECT_NE(box.find("\"value\":\"" + std::string(password.size(), '*') + "\""), std::string::npos) << box;
    EXPECT_EQ(box.find(password), std::string::npos) << box;
    // Form index 0 is the page's only form.
    Do({"html", kWindow, "submit", "0"});
  }
  // The items of control `id` as "controls" prints them ("a|b|c").
  std::string Items(int id) {
    std::string controls = Do({"controls", kWindow});
    std::smatch match;
    // Finds the control's line in the listing and captures the text between "items=[" and the
    // first "]" on it.
    std::regex line("id=" + std::to_string(id) + " [^\\n]*items=\\[([^\\]]*)\\]");
    // A marker text instead of a failure when the control is absent, so the test's comparison
    // shows the problem.
    return std::regex_search(controls, match, line) ? match[1].str() : "<no control>";
  }
  std::string Page(const std::string& name) { return kPages + name; }
  // The text of the tree's selected item.
  std::string SelectedSection() {
    std::string controls = Do({"controls", kWindow});
    std::smatch match;
    // Captures the tree's items and its selection index, which may be -1 when nothing is selected.
    if (!std::regex_search(controls, match, std::regex("id=1000 [^\\n]*items=\\[([^\\]]*)\\] selection=(-?\\d+)")))
      return "<no tree>";
    std::stringstream items(match[1].str());
    std::string item;
    // Counts the index down over the '|'-separated items: selection 2 with "About|User|Site
    // Review" returns "Site Review".
    for (int index = std::stoi(match[2].str()); std::getline(items, item, '|');) {
      if (index-- == 0) return item;
    }
    // A negative index or one past the last item ends here.
    return "<none>";
  }

  // The resident instance each test starts; tests may kill and restart it.
  Child resident_;
};

// With no settings written there is no installed group, so the program opens its window by itself
// at start.
TEST_F(PreferencesProgramTest, WithoutGroupTheWindowOpensAtStartOnAbout) {
  StartResident();
  ASSERT_TRUE(WindowOpen());
  EXPECT_EQ(Url(), Page("ABOUT.HTM"));
  EXPECT_EQ(Items(1000), "About|User|Site Review|Administration");
  // Control 1010 lists the status-bar parts: a text, then the administrator part and the user
  // part, both empty here.
  EXPECT_EQ(Items(1010), "  Ready||");
  std::string menu = Do({"menu", kWindow});
  // The menu listing gives each item's id, text and state: start-debug is enabled, stop-debug
  // grayed and disabled.
  EXPECT_NE(menu.find("32787 &Start Debug...\n"), std::string::npos) << menu;
  EXPECT_NE(menu.find("32788 St&op Debug grayed disabled"), std::string::npos) << menu;
}

// Each case restarts the resident with one dial mode; Site Review shows the external page only for
// dial modes 1 and 2 when the dial-up marker exists, and the offline page otherwise.
TEST_F(PreferencesProgramTest, OfflineSectionsFollowTheDialMode) {
  WriteSettings();
  struct Case {
    std::uint32_t dial;
    bool can_dial;
    const char* site_review_page;
  };
  const Case cases[] = {
      {0, true, "OFFLINE"}, {1, false, "OFFLINE"}, {1, true, kSiteReview},
      {2, false, "OFFLINE"}, {2, true, kSiteReview},
  };
  for (const Case& c : cases) {
    std::string name = "dial " + std::to_string(c.dial) + (c.can_dial ? " with dial-up" : " without dial-up");
    SetDword("DIAL", c.dial);
    // The offline marker is written in every case; only the dial-up marker and the dial mode vary.
    std::ofstream(root() / "offline") << "";
    // Removed first so a marker left by the previous case does not carry over.
    std::filesystem::remove(root() / "dial-up");
    if (c.can_dial) std::ofstream(root() / "dial-up") << "";
    StartResident();
    OpenPreferences();
    EXPECT_EQ(Url(), Page("ABOUT.HTM")) << name;
    Select("Site Review");
    std::string expected = c.site_review_page == std::string("OFFLINE") ? Page("OFFLINE.HTM") : kSiteReview;
    EXPECT_EQ(Url(), expected) << name;
    Select("About");
    EXPECT_EQ(Url(), Page("ABOUT.HTM")) << name;
    // Stopped inside the loop so the next case starts a fresh resident that reads the new
    // settings.
    resident_.Kill(SIGTERM);
    resident_.Wait(10s);
  }
}

// Administrator mode is entered by the group password on the login page and left by the logout
// page's form; the tree grows and shrinks with it.
TEST_F(PreferencesProgramTest, AdministratorLoginExpandsAndLogoutCollapses) {
  WriteSettings();
  StartResident();
  OpenPreferences();
  Select("Administration");
  EXPECT_EQ(Url(), Page("ADMINLOGIN.HTM"));
  // The group box shows the group name with the suffix cut: "familyX-sfx" minus "X-sfx" gives
  // "family".
  EXPECT_NE(Element("groupBox").find("\"value\":\"family\""), std::string::npos) << "the suffix is cut";
  // Ui rather than Do, because this selection has to fail while Options is hidden.
  EXPECT_NE(Ui({"select", kWindow, "1000", "Options"}).exit_code, 0) << "not visible yet";
  EXPECT_EQ(Items(1000), "About|User|Site Review|Administration");

  // The check is case-sensitive: the capitalized password is refused, and status and tree stay as
  // they were.
  SubmitPassword("Parents");
  EXPECT_EQ(Url(), Page("ADMININCORRECT.HTM"));
  EXPECT_NE(Element("groupBox").find("\"value\":\"family\""), std::string::npos);
  EXPECT_EQ(Items(1010), "  Ready||");
  EXPECT_EQ(Items(1000), "About|User|Site Review|Administration");

  SubmitPassword("parents");
  EXPECT_EQ(Url(), Page("ADMINLOGOUT.HTM"));
  // A correct password shows ADMIN in the second status part and adds the administration children
  // to the tree.
  EXPECT_EQ(Items(1010), "  Ready| ADMIN|");
  EXPECT_EQ(Items(1000), "About|User|Site Review|Administration|My Account|Profiles|Options|Maintenance|Upgrade");
  Select("Maintenance");
  EXPECT_EQ(Url(), Page("MAINTENANCE.HTM"));
  Select("Upgrade");
  EXPECT_EQ(Url(), "https://service.halvex.test/v7/corvane/upgrade.asp?VERSION=7.12");
  Select("My Account");
  // The session token is the scrambled text of group name and password, built here with
  // DataFileScrambler so the address can be compared exactly.
  std::string token = control::DataFileScrambler::ScrambleToText("GN=familyX-sfx&PW=parents");
  EXPECT_EQ(Url(), "https://service.halvex.test/v7/corvane/my_account/default.asp?SESSION=" + token);

  Select("Administration");
  EXPECT_EQ(Url(), Page("ADMINLOGOUT.HTM"));
  // Submitting the logout page's form ends administrator mode and collapses the tree again.
  Do({"html", kWindow, "submit", "0"});
  EXPECT_EQ(Url(), Page("ADMINLOGIN.HTM"));
  EXPECT_EQ(Items(1010), "  Ready||");
  EXPECT_EQ(Items(1000), "About|User|Site Review|Administration");
}

TEST_F(PreferencesProgramTest, AdministratorLoginWithoutGroupPasswordShowsAnError) {
  WriteSettings();
  StartResident();
  OpenPreferences();
  Select("Administration");
  // With the service unreachable the group password cannot be checked, so even the right password
  // yields the error status and the login page, not the incorrect-password page.
  PointHostsAt("127.0.0.1:1");  // the service cannot be reached and no group data is kept
  SubmitPassword("parents");
  EXPECT_EQ(Url(), Page("ADMINLOGIN.HTM"));
  EXPECT_EQ(Items(1010), "  An Error Has Occured.||");
  EXPECT_EQ(Items(1000), "About|User|Site Review|Administration");
}

TEST_F(PreferencesProgramTest, OptionsFormRoundTrip) {
  WriteSettings();
  StartResident();
  OpenPreferences();
  // The tray icon is present at start, found by its callback value in the tray listing.
  ASSERT_NE(Do({"tray", "list"}).find("callback=0x8005"), std::string::npos);
  Select("Administration");
  SubmitPassword("parents");
  Select("Options");
  ASSERT_EQ(Url(), Page("DISPLAYOPTIONS.HTM"));
  // The stored values: tray on, blocked off, taskbar off, never dial.
  EXPECT_TRUE(Checked("ShowTray"));
  EXPECT_FALSE(Checked("ShowBlocked"));
  EXPECT_FALSE(Checked("ShowTaskbar"));
  EXPECT_TRUE(Checked("never"));

  // Clicking toggles ShowTray off and picks the auto choice; update saves and shows the
  // confirmation page.
  Do({"html", kWindow, "click", "ShowTray"});
  Do({"html", kWindow, "click", "auto"});
  Do({"html", kWindow, "click", "update"});
  EXPECT_EQ(Url(), Page("DISPLAYOPTIONSUPDATED.HTM"));
  // DIAL 2 is auto, the numbering ParseDisplayOptions also uses.
  EXPECT_EQ(Setting("SHOW_TRAY"), "0");
  EXPECT_EQ(Setting("SHOW_BLOCKED"), "0");
  EXPECT_EQ(Setting("SHOW_TASKBAR"), "0");
  EXPECT_EQ(Setting("DIAL"), "2");
  // With the tray switched off no tray entry with a callback remains.
  EXPECT_EQ(Do({"tray", "list"}).find("callback="), std::string::npos) << "the icon is removed";

  // The confirmation page returns to the form, filled from the new values.
  ASSERT_TRUE(WaitUntil([&] { return Url() == Page("DISPLAYOPTIONS.HTM"); }));
  // The reloaded form reads the saved values, so the toggles made above show here.
  EXPECT_FALSE(Checked("ShowTray"));
  EXPECT_TRUE(Checked("auto"));

  // The clicks toggle tray and blocked back on and choose prompt, saved as DIAL 1; taskbar stays
  // off.
  Do({"html", kWindow, "click", "ShowTray"});
  Do({"html", kWindow, "click", "ShowBlocked"});
  Do({"html", kWindow, "click", "prompt"});
  Do({"html", kWindow, "click", "update"});
  EXPECT_EQ(Setting("SHOW_TRAY"), "1");
  EXPECT_EQ(Setting("SHOW_BLOCKED"), "1");
  EXPECT_EQ(Setting("SHOW_TASKBAR"), "0");
  EXPECT_EQ(Setting("DIAL"), "1");
  EXPECT_NE(Do({"tray", "list"}).find("callback=0x8005"), std::string::npos) << "the icon is back";
}

TEST_F(PreferencesProgramTest, UserLoginAndLogoutFromThePages) {
  WriteSettings("B");
  StartResident();
  OpenPreferences();
  Select("User");
  EXPECT_EQ(Url(), Page("USERLOGIN.HTM"));
  std::string users = Element("userSelect");
  // The select's text joins its option texts, so "BAC" means the stored last user B is listed
  // ahead of A and C.
  EXPECT_NE(users.find("\"text\":\"BAC\""), std::string::npos) << users;  // the last user first
  EXPECT_NE(users.find("\"value\":\"B\""), std::string::npos) << users;

  // A wrong user password shows the incorrect page and leaves the status parts empty and the list
  // order unchanged.
  SubmitPassword("wrong");
  EXPECT_EQ(Url(), Page("USERINCORRECT.HTM"));
  EXPECT_EQ(Items(1010), "  Ready||");
  EXPECT_NE(Element("userSelect").find("\"text\":\"BAC\""), std::string::npos);

  SubmitPassword("bpw");
  EXPECT_EQ(Url(), Page("USERLOGOUT.HTM"));
  // A user login fills the second and third status parts.
  EXPECT_EQ(Items(1010), "  Ready| LOGGED IN| B");
  ASSERT_TRUE(WindowOpen()) << "opened by the person: it stays open";

  // Submitting the logout form ends the session and clears both parts again.
  Do({"html", kWindow, "submit", "0"});
  EXPECT_EQ(Url(), Page("USERLOGIN.HTM"));
  EXPECT_EQ(Items(1010), "  Ready||");
}

// The stored auto-login user does not exist, so the automatic login fails at start and the window
// opens on the user login page with an error status.
TEST_F(PreferencesProgramTest, FailedAutomaticLoginOpensTheWindowUntilALoginSucceeds) {
  WriteSettings("B", /*auto_user=*/"nobody");
  StartResident();
  ASSERT_TRUE(WindowOpen());
  EXPECT_EQ(Url(), Page("USERLOGIN.HTM"));
  EXPECT_EQ(Items(1010), "  An Error Has Occured.||");
  // Selects user C before C's password is submitted.
  Do({"html", kWindow, "set", "userSelect", "C"});
  SubmitPassword("cpw");
  // The program opened this window itself, so it closes after a successful login, unlike a window
  // the person opened.
  EXPECT_TRUE(WindowGone()) << "closed after the login";
  // The successful manual login clears the stored auto-login flag.
  EXPECT_EQ(Setting("AUTO"), "0");
  OpenPreferences();
  EXPECT_EQ(Url(), Page("ABOUT.HTM"));
  EXPECT_EQ(Items(1010), "  Ready| LOGGED IN|C");
}

// Both closers run against the same resident: each time administrator mode is entered, the window
// closed, and on reopening the About page, collapsed tree and login page show the mode ended.
TEST_F(PreferencesProgramTest, ExitAndEscapeCloseTheWindowAndEndAdministratorMode) {
  WriteSettings();
  StartResident();
  const std::vector<std::vector<std::string>> closers = {
      {"choose", "Exit", "--window", kWindow},
      {"key", kWindow, "escape"},
  };
  for (const auto& closer : closers) {
    OpenPreferences();
    Select("Administration");
    SubmitPassword("parents");
    ASSERT_EQ(Url(), Page("ADMINLOGOUT.HTM"));
    Do(closer);
    EXPECT_TRUE(WindowGone()) << closer[0];
    OpenPreferences();
    EXPECT_EQ(Url(), Page("ABOUT.HTM")) << closer[0];
    EXPECT_EQ(Items(1000), "About|User|Site Review|Administration") << closer[0];
    Select("Administration");
    EXPECT_EQ(Url(), Page("ADMINLOGIN.HTM")) << closer[0];
    // Closes again so the next closer starts with the window shut.
    Do({"choose", "Exit", "--window", kWindow});
    EXPECT_TRUE(WindowGone());
  }
}

TEST_F(PreferencesProgramTest, SpareSectionsOfAReplacementLibraryAreShownAndOpenTheirPages) {
  // The program loads quorin7.dll from its own folder first.
  const std::filesystem::path folder = root() / "program";
  std::filesystem::create_directories(folder);
  // Binary and replacement library go into one folder, and the resident is started from that copy
  // instead of through StartControlProgram.
  std::filesystem::copy_file(testing_support::BinPath("quorin7"), folder / "quorin7");
  std::filesystem::copy_file(Q7_SPARE_SECTIONS_LIBRARY, folder / "quorin7.dll");
  WriteSettings();
  std::filesystem::path log = root() / "quorin7.log";
  resident_ = SpawnProgram((folder / "quorin7").string(), {}, log.string());
  // Waits for the start line in the log before asking for the window; on timeout the log is
  // printed.
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).find("started:") != std::string::npos; })) << ReadFile(log);
  OpenPreferences();

  // The library's top-level spare, Extras, sits before Administration; its other spare, Reports,
  // is an administration child and stays hidden until login.
  EXPECT_EQ(Items(1000), "About|User|Site Review|Extras|Administration");
  Select("Extras");
  // The Extras section opens the maintenance page.
  EXPECT_EQ(Url(), Page("MAINTENANCE.HTM"));
  EXPECT_NE(Ui({"select", kWindow, "1000", "Reports"}).exit_code, 0) << "not visible yet";

  Select("Administration");
  SubmitPassword("parents");
  EXPECT_EQ(Items(1000),
            "About|User|Site Review|Extras|Administration|My Account|Profiles|Options|Maintenance|Upgrade|Reports");
  Select("Reports");
  // The Reports address carries the full group name, suffix included.
  EXPECT_EQ(Url(), "http://service.halvex.test/v7/reports.asp?GN=familyX-sfx");
}

TEST_F(PreferencesProgramTest, GotoCommandsOfPagesSelectSectionsByName) {
  WriteSettings();
  StartResident();
  OpenPreferences();
  struct Case {
    const char* word;
    const char* section;
    std::string url;
  };
  const auto run = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // A page asks for a section by navigating to an app:goto address with the word after the
      // question mark.
      Do({"html", kWindow, "navigate", std::string("app:goto?") + c.word});
      EXPECT_EQ(SelectedSection(), c.section) << c.word;
      EXPECT_EQ(Url(), c.url) << c.word;
    }
  };
  // Before login a word naming a hidden child leads to Administration, and an unknown word leads
  // to About.
  run({
      {"user", "User", Page("USERLOGIN.HTM")},
      {"SiteReview", "Site Review", kSiteReview},
      {"ADMINISTRATION", "Administration", Page("ADMINLOGIN.HTM")},
      {"options", "Administration", Page("ADMINLOGIN.HTM")},  // hidden until an administrator logs in
      {"nowhere", "About", Page("ABOUT.HTM")},
  });
  Select("Administration");
  SubmitPassword("parents");
  // After login the same words select their own sections, and the empty word returns to About.
  run({
      {"maintenance", "Maintenance", Page("MAINTENANCE.HTM")},
      {"Options", "Options", Page("DISPLAYOPTIONS.HTM")},
      {"upgrade", "Upgrade", "https://service.halvex.test/v7/corvane/upgrade.asp?VERSION=7.12"},
      {"", "About", Page("ABOUT.HTM")},
  });
}

}  // namespace
