// The login and blocked-site dialogs in one process: quorin7.dll's templates and strings, the
// dialog run modally on a worker thread and driven through the framework's input entry points, a
// loopback stand-in for the service pages, and message boxes answered (and recorded) by the
// process's auto-answer hook.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/service/process_state.h"
#include "control/ui/blocked_site_dialog.h"
#include "control/ui/caption_drag.h"
#include "control/ui/login_dialog.h"
#include "framework/core/resource_module.h"
#include "framework/core/send_message.h"
#include "framework/ui/message_box.h"
#include "framework/ui/ui_input.h"
#include "outside/service/raw_target_server.h"
#include "tests/framework/dialog_fixture.h"
#include "tests/support/temp_machine.h"

namespace {

using dialog_testing::FindControl;
using dialog_testing::ModalThread;
using dialog_testing::WaitForTemplate;
using framework::ClickControl;
using framework::SnapshotWindow;

// The service's category-names and site-review pages on 127.0.0.1, reached through the machine's
// hosts file as the resource library's web host; records each request target as sent.
class ServicePages {
 public:
  // The port is chosen by the system, and the hosts file under the machine root maps the service's
  // host to it. WaitUntil makes sure the listener is running before any dialog fetches.
  explicit ServicePages(const std::filesystem::path& machine_root) {
    // Both pages share this handler, and every answer is the same name list. Targets are stored
    // under the mutex because requests arrive on the server's thread while tests read them on
    // their own thread.
    auto record = [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      targets_.push_back(outside::RawTargetServer::RawTarget(request));
      response.set_content(names_, "text/plain");
    };
    server_.Get("/v7/master/cats.asp", record);
    server_.Get("/v7/master/sitereview.asp", record);
    const int port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    testing_support::WaitUntil([this] { return server_.is_running(); });
    std::ofstream(machine_root / "hosts") << "service.halvex.test 127.0.0.1:" << port << "\n";
  }
  ~ServicePages() {
    // stop() must come first: listen_after_bind returns only after it, so joining first would
    // hang.
    server_.stop();
    thread_.join();
  }
  std::vector<std::string> targets() const {
    // This returns a copy, so callers can inspect it without holding the lock.
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  // The names are separated by CRLF and are not in alphabetical order, so the category-names test
  // can see the dialog sort them.
  const std::string names_ = "Games\r\nAdult\r\nChat\r\n";
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  outside::RawTargetServer server_;
  std::thread thread_;
};

class UserDialogsTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    framework::ResourceLoadError error;
    // Being static, the library is loaded once per process and shared by every test. If that one
    // load fails, each test's SetUp fails on the assertion.
    static const auto module = framework::ResourceModule::Load(std::string(Q7_BIN_DIR) + "/quorin7.dll", error);
    ASSERT_TRUE(module) << error.text;
    framework::SetAppResourceModule(module);
    // The inherited http_proxy and the process-wide session fragment, which some tests set, are
    // cleared before every test, so each test starts from the same request state.
    unsetenv("http_proxy");
    control::ProcessPolicy().auth_fragment.Set("");
    // Every message box is answered OK at once and its text recorded. The hook can run on the
    // dialog's thread, hence the lock.
    framework::SetMessageBoxAutoAnswer([this](const framework::WindowSnapshot& box) -> std::optional<int> {
      std::lock_guard lock(mutex_);
      messages_.push_back(box.message);
      return framework::IDOK;
    });
  }
  // This undoes SetUp and the time scale that one test changes, so later tests see the default
  // scale of 1.
  void TearDown() override {
    framework::SetMessageBoxAutoAnswer({});
    framework::SetAppResourceModule(nullptr);
    control::SetOverrideTimeScale(1);
  }

  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  // value() throws if the window has gone, which fails the test at that point.
  static framework::WindowSnapshot Snapshot(framework::HWND dialog) { return SnapshotWindow(dialog).value(); }
  // A missing control records a failure and yields a shared empty snapshot. The caller's field
  // checks then fail instead of dereferencing null.
  static const framework::ControlSnapshot& Control(const framework::WindowSnapshot& window, int id) {
    const framework::ControlSnapshot* control = FindControl(window, id);
    EXPECT_NE(control, nullptr) << "control " << id;
    static const framework::ControlSnapshot missing;
    return control ? *control : missing;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// ---- LoginDialog ----

TEST_F(UserDialogsTest, LoginListsTheLastUserFirstAndSelectsIt) {
  struct Case {
    const char* last_user;
    std::vector<std::string> expected;
  };
  // Only an exact match moves to the front and gets selected, while the rest keep their order; for
  // example, "B" gives B, A, C. Empty, differently cased or unknown names leave A, B, C with the
  // first one selected.
  const std::vector<Case> cases = {
      {"B", {"B", "A", "C"}},
      {"", {"A", "B", "C"}},
      {"b", {"A", "B", "C"}},  // compared case-sensitively
      {"D", {"A", "B", "C"}},  // not in the list
  };
  for (const Case& c : cases) {
    // Each case runs its own modal dialog. Escape ends it with IDCANCEL before the next case opens
    // another.
    ModalThread modal([&] {
      return std::make_unique<control::LoginDialog>(std::vector<std::string>{"A", "B", "C"}, c.last_user,
                                                    [](const std::string&) { return false; });
    });
    const framework::HWND dialog = WaitForTemplate(control::kLoginDialogTemplate);
    ASSERT_NE(dialog, 0u);
    const framework::WindowSnapshot window = Snapshot(dialog);
    EXPECT_EQ(Control(window, control::kLoginUserListId).items, c.expected) << c.last_user;
    EXPECT_EQ(Control(window, control::kLoginUserListId).selection, 0) << c.last_user;
    EXPECT_TRUE(Control(window, control::kLoginPasswordId).focused);
    ASSERT_TRUE(framework::PressKey(dialog, framework::DialogKey::kEscape));
    EXPECT_EQ(modal.result(), framework::IDCANCEL);
  }
}

TEST_F(UserDialogsTest, LoginHandsTheFormToTheUserLoginAndStaysOpenOnFailure) {
  // The callback runs on the modal thread, so the forms are collected under their own lock.
  std::mutex forms_mutex;
  std::vector<std::string> forms;
  ModalThread modal([&] {
    return std::make_unique<control::LoginDialog>(std::vector<std::string>{"ann", "bob"}, "bob",
                                                  [&](const std::string& form) {
                                                    std::lock_guard lock(forms_mutex);
                                                    forms.push_back(form);
                                                    // Only a form containing pass=right succeeds, so the
                                                    // first submission fails.
                                                    return form.find("pass=right") != std::string::npos;
                                                  });
  });
  const framework::HWND dialog = WaitForTemplate(control::kLoginDialogTemplate);
  ASSERT_NE(dialog, 0u);
  ASSERT_TRUE(framework::SelectItem(dialog, control::kLoginUserListId, "ann"));
  // The typed & and = go into the form unescaped, which makes the first form
  // user=ann&pass=wrong&x=1.
  ASSERT_TRUE(framework::SetControlText(dialog, control::kLoginPasswordId, "wrong&x=1"));
  ASSERT_TRUE(ClickControl(dialog, framework::IDOK));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return messages().size() == 1; }));
  EXPECT_EQ(messages()[0], "Your profile password is incorrect.\n           Please try again.");
  // A failed login shows the message and leaves the window in place for another try.
  EXPECT_TRUE(SnapshotWindow(dialog).has_value()) << "a wrong password keeps the dialog open";

  ASSERT_TRUE(framework::SetControlText(dialog, control::kLoginPasswordId, "right"));
  // Checking the save-password box adds save=on to the second form.
  ASSERT_TRUE(framework::CheckControl(dialog, control::kLoginSavePasswordId, true));
  ASSERT_TRUE(ClickControl(dialog, framework::IDOK));
  EXPECT_EQ(modal.result(), framework::IDOK);
  std::lock_guard lock(forms_mutex);
  EXPECT_EQ(forms, (std::vector<std::string>{"user=ann&pass=wrong&x=1", "user=ann&pass=right&save=on"}));
}

// A login dialog that records the caption messages it receives.
class RecordingLoginDialog : public control::LoginDialog {
 public:
  // The dialog has one user, no last user and a login that always fails; only the caption messages
  // matter here.
  RecordingLoginDialog() : LoginDialog({"ann"}, "", [](const std::string&) { return false; }) {}
  std::vector<framework::MSG> caption_messages() const {
    std::lock_guard lock(mutex_);
    return caption_messages_;
  }

 protected:
  // This records the non-client button messages and then passes every message on to LoginDialog,
  // so the dialog behaves as usual.
  bool OnWndMsg(const framework::MSG& msg, framework::LRESULT& result) override {
    if (msg.message == control::WM_NCLBUTTONDOWN || msg.message == control::WM_NCLBUTTONUP) {
      std::lock_guard lock(mutex_);
      caption_messages_.push_back(msg);
    }
    return LoginDialog::OnWndMsg(msg, result);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<framework::MSG> caption_messages_;
};

TEST_F(UserDialogsTest, PressAndReleaseAnywhereDragTheCaption) {
  RecordingLoginDialog* dialog = nullptr;
  ModalThread modal([&] {
    auto made = std::make_unique<RecordingLoginDialog>();
    dialog = made.get();
    return made;
  });
  const framework::HWND hwnd = WaitForTemplate(control::kLoginDialogTemplate);
  ASSERT_NE(hwnd, 0u);
  // The low 16 bits hold 25 and the high 16 bits 40, and this same value must come back in both
  // recorded messages.
  const framework::LPARAM point = (40 << 16) | 25;
  // A press and release in the client area must each come back as the non-client message with
  // HTCAPTION, which is what makes the caption drag from anywhere.
  framework::SendMessage(hwnd, framework::WM_LBUTTONDOWN, 0, point);
  framework::SendMessage(hwnd, control::WM_LBUTTONUP, 0, point);
  // The count is polled, because the converted messages may be recorded after SendMessage returns.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return dialog->caption_messages().size() == 2; }));
  const std::vector<framework::MSG> messages = dialog->caption_messages();
  EXPECT_EQ(messages[0].message, control::WM_NCLBUTTONDOWN);
  EXPECT_EQ(messages[1].message, control::WM_NCLBUTTONUP);
  for (const framework::MSG& msg : messages) {
    EXPECT_EQ(msg.wParam, control::HTCAPTION);
    EXPECT_EQ(msg.lParam, point);
  }
  ASSERT_TRUE(framework::PressKey(hwnd, framework::DialogKey::kEscape));
  EXPECT_EQ(modal.result(), framework::IDCANCEL);
}

// ---- BlockedSiteDialog ----

control::BlockedSitePromptInput CategoryBlock() {
  // This is ann blocked on the Games bit (mask 2), with every blocked category overridable, so the
  // override button is shown.
  control::BlockedSitePromptInput input;
  input.site = "http://games.test/arcade/index.html";
  input.user = "ann";
  input.group = "family";
  input.blocked_categories = 2;
  input.all_overridable = true;
  return input;
}

// Runs the dialog for `input` on a worker thread and keeps what it hands back.
class BlockedDialogRun {
 public:
  // The dialog runs on thread_ and writes result_ there. The constructor waits for the window to
  // appear and keeps its handle, which is checked against 0 by the tests.
  explicit BlockedDialogRun(control::BlockedSitePromptInput input)
      : thread_([this, input] { result_ = control::ShowBlockedSiteDialog(input); }) {
    hwnd_ = WaitForTemplate(control::kBlockedSiteDialogTemplate);
  }
  ~BlockedDialogRun() {
    // If Finish was not called, an open dialog is escaped so the thread's modal loop returns. The
    // join is needed because destroying a joinable std::thread terminates the process.
    if (!thread_.joinable()) return;
    if (SnapshotWindow(hwnd_)) framework::PressKey(hwnd_, framework::DialogKey::kEscape);
    thread_.join();
  }
  framework::HWND hwnd() const { return hwnd_; }
  bool open() const { return SnapshotWindow(hwnd_).has_value(); }
  // This joins the worker, after which result_ holds what the dialog handed back. Call it once,
  // after the step that closes the dialog.
  const control::BlockedSitePromptResult& Finish() {
    thread_.join();
    return result_;
  }

 private:
  // This is declared before thread_, so it is constructed before the thread can write to it.
  control::BlockedSitePromptResult result_;
  std::thread thread_;
  framework::HWND hwnd_ = 0;
};

TEST_F(UserDialogsTest, BlockedPanelsShareOneAreaAndResizeOnlyFromAndToClosed) {
  ServicePages pages(root());
  BlockedDialogRun run(CategoryBlock());
  ASSERT_NE(run.hwnd(), 0u);
  const framework::WindowSnapshot closed = Snapshot(run.hwnd());
  // This is the height one open panel adds: the frame's height plus the fixed extra.
  const int panel = Control(closed, control::kBlockedFrameId).rect.Height() + control::kPanelExtraHeight;

  struct Step {
    int button;
    int height_change;  // against the closed dialog
    bool details_shown;
    bool override_shown;
    const char* details_text;
    const char* override_text;
  };
  // Opening either panel from the closed state grows the dialog by panel. Switching straight from
  // one panel to the other keeps that height, and pressing the open panel's button again closes it
  // and returns to the closed height.
  const std::vector<Step> steps = {
      {control::kBlockedDetailsButtonId, panel, true, false, "Details <<", "Override >>"},
      {control::kBlockedOverrideButtonId, panel, false, true, "Details >>", "Override <<"},
      {control::kBlockedDetailsButtonId, panel, true, false, "Details <<", "Override >>"},
      {control::kBlockedDetailsButtonId, 0, false, false, "Details >>", "Override >>"},
      {control::kBlockedOverrideButtonId, panel, false, true, "Details >>", "Override <<"},
      {control::kBlockedOverrideButtonId, 0, false, false, "Details >>", "Override >>"},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    ASSERT_TRUE(ClickControl(run.hwnd(), step.button));
    // The button texts change once a click has been handled, so they mark the point at which the
    // size can be read.
    ASSERT_TRUE(testing_support::WaitUntil([&] {
      return Control(Snapshot(run.hwnd()), control::kBlockedDetailsButtonId).text == step.details_text &&
             Control(Snapshot(run.hwnd()), control::kBlockedOverrideButtonId).text == step.override_text;
    })) << "step " << i;
    const framework::WindowSnapshot now = Snapshot(run.hwnd());
    EXPECT_EQ(now.rect.Height() - closed.rect.Height(), step.height_change) << "step " << i;
    EXPECT_EQ(now.rect.left, closed.rect.left);
    EXPECT_EQ(now.rect.top, closed.rect.top);
    EXPECT_EQ(now.rect.Width(), closed.rect.Width());
    EXPECT_EQ(Control(now, control::kBlockedCategoryListId).visible, step.details_shown) << "step " << i;
    EXPECT_EQ(Control(now, control::kBlockedReviewCheckId).visible, step.details_shown) << "step " << i;
    EXPECT_EQ(Control(now, control::kBlockedPasswordId).visible, step.override_shown) << "step " << i;
    EXPECT_EQ(Control(now, control::kBlockedDurationId).visible, step.override_shown) << "step " << i;
    // The site text shows while either panel is open.
    EXPECT_EQ(Control(now, control::kBlockedSiteTextId).visible, step.details_shown || step.override_shown)
        << "step " << i;
  }
  // Details opens twice in the steps, but only the first opening goes to the service.
  EXPECT_EQ(pages.targets().size(), 1u) << "the category names are fetched once";
}

TEST_F(UserDialogsTest, CategoryNamesComeFromTheServiceWithTheMaskInSignedDecimal) {
  ServicePages pages(root());
  control::ProcessPolicy().auth_fragment.Set("SID=ann-1");
  control::BlockedSitePromptInput input = CategoryBlock();
  // The top bit is set: 0x80000002 as int32 is -2147483646, which must appear with its sign in
  // MASK, followed by the session fragment.
  input.blocked_categories = static_cast<std::int32_t>(0x80000002u);
  BlockedDialogRun run(input);
  ASSERT_TRUE(ClickControl(run.hwnd(), control::kBlockedDetailsButtonId));
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] { return Control(Snapshot(run.hwnd()), control::kBlockedCategoryListId).items.size() == 3; }));
  // The names are served as Games, Adult, Chat and shown in alphabetical order.
  EXPECT_EQ(Control(Snapshot(run.hwnd()), control::kBlockedCategoryListId).items,
            (std::vector<std::string>{"Adult", "Chat", "Games"}));
  EXPECT_EQ(pages.targets(), std::vector<std::string>{"/v7/master/cats.asp?MASK=-2147483646&SID=ann-1"});
}

TEST_F(UserDialogsTest, UnreachableCategoryNamesShowTheErrorLine) {
  // The hosts file points the service's host at loopback port 1, where the fetch is expected to
  // fail. The list then holds the error line in place of names.
  std::ofstream(root() / "hosts") << "service.halvex.test 127.0.0.1:1\n";
  BlockedDialogRun run(CategoryBlock());
  ASSERT_TRUE(ClickControl(run.hwnd(), control::kBlockedDetailsButtonId));
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] { return !Control(Snapshot(run.hwnd()), control::kBlockedCategoryListId).items.empty(); }));
  EXPECT_EQ(Control(Snapshot(run.hwnd()), control::kBlockedCategoryListId).items,
            std::vector<std::string>{"  An Error Has Occured."});
}

TEST_F(UserDialogsTest, RuleBlockedConnectionOffersTheApplicationWithoutReview) {
  ServicePages pages(root());
  // This is a connection blocked by a rule: the site field holds the rule's text, and no user,
  // group or overridable flag is set.
  control::BlockedSitePromptInput input;
  input.site = "Block chat";
  input.blocked_categories = -1;
  input.rule_blocked = true;
  BlockedDialogRun run(input);
  ASSERT_TRUE(ClickControl(run.hwnd(), control::kBlockedDetailsButtonId));
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] { return !Control(Snapshot(run.hwnd()), control::kBlockedCategoryListId).items.empty(); }));
  const framework::WindowSnapshot window = Snapshot(run.hwnd());
  // The list shows a fixed line without any fetch, the scope label reads This application, and
  // review is disabled.
  EXPECT_EQ(Control(window, control::kBlockedCategoryListId).items,
            std::vector<std::string>{"Custom blocking enabled"});
  EXPECT_EQ(Control(window, control::kBlockedThisSiteId).text, "This application");
  EXPECT_FALSE(Control(window, control::kBlockedReviewCheckId).enabled);
  EXPECT_FALSE(Control(window, control::kBlockedOverrideButtonId).visible)
      << "not every category is overridable";
  EXPECT_EQ(Control(window, control::kBlockedSiteTextId).text, "Block chat");
  EXPECT_TRUE(pages.targets().empty());
}

TEST_F(UserDialogsTest, OkWithoutOverrideButtonHandsBackAnEmptyPassword) {
  control::BlockedSitePromptInput input = CategoryBlock();
  // Without the override button, nothing was typed. OK hands back an empty password and the
  // default duration of 15.
  input.all_overridable = false;
  BlockedDialogRun run(input);
  EXPECT_FALSE(Control(Snapshot(run.hwnd()), control::kBlockedOverrideButtonId).visible);
  ASSERT_TRUE(ClickControl(run.hwnd(), framework::IDOK));
  const control::BlockedSitePromptResult& result = run.Finish();
  EXPECT_EQ(result.result, framework::IDOK);
  EXPECT_EQ(result.password, "");
  EXPECT_EQ(result.duration, 15.0);
}

TEST_F(UserDialogsTest, DurationMustLieBetweenOneAndSixty) {
  struct Case {
    const char* typed;
    const char* message;  // nullptr: accepted
  };
  // Empty text and values outside 1 to 60 are refused with a message, and the dialog stays open.
  // Both ends of the range pass and come back as the duration.
  const std::vector<Case> cases = {
      {"", "Please enter a number."},
      {"0", "Please enter a number between 1 and 60."},
      {"61", "Please enter a number between 1 and 60."},
      {"1", nullptr},
      {"60", nullptr},
  };
  for (const Case& c : cases) {
    {
      // The recorded messages build up across cases, so they are cleared before each run.
      std::lock_guard lock(mutex_);
      messages_.clear();
    }
    // A refused case leaves the dialog open, and the run's destructor escapes it at the end of the
    // iteration.
    BlockedDialogRun run(CategoryBlock());
    ASSERT_TRUE(ClickControl(run.hwnd(), control::kBlockedOverrideButtonId));
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return Control(Snapshot(run.hwnd()), control::kBlockedDurationId).visible; }));
    ASSERT_TRUE(framework::SetControlText(run.hwnd(), control::kBlockedDurationId, c.typed));
    ASSERT_TRUE(ClickControl(run.hwnd(), framework::IDOK));
    if (c.message) {
      ASSERT_TRUE(testing_support::WaitUntil([&] { return !messages().empty(); })) << c.typed;
      EXPECT_EQ(messages()[0], c.message) << c.typed;
      EXPECT_TRUE(run.open()) << c.typed;
    } else {
      const control::BlockedSitePromptResult& result = run.Finish();
      EXPECT_EQ(result.result, framework::IDOK) << c.typed;
      // The scale is 1 here, so the duration equals the typed number.
      EXPECT_EQ(result.duration, std::atof(c.typed)) << c.typed;
      EXPECT_TRUE(messages().empty()) << c.typed;
    }
  }
}

TEST_F(UserDialogsTest, OverrideInputIsHandedBackScaledByTheTimeScale) {
  // At half scale, the typed 4 comes back as 2.0. The hours choice gives unit 1, and the all-sites
  // choice gives the all scope.
  control::SetOverrideTimeScale(0.5);
  BlockedDialogRun run(CategoryBlock());
  ASSERT_TRUE(ClickControl(run.hwnd(), control::kBlockedOverrideButtonId));
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] { return Control(Snapshot(run.hwnd()), control::kBlockedPasswordId).visible; }));
  ASSERT_TRUE(framework::SetControlText(run.hwnd(), control::kBlockedPasswordId, "parents"));
  ASSERT_TRUE(framework::SetControlText(run.hwnd(), control::kBlockedDurationId, "4"));
  ASSERT_TRUE(ClickControl(run.hwnd(), control::kBlockedAllSitesId));
  ASSERT_TRUE(ClickControl(run.hwnd(), control::kBlockedHoursId));
  ASSERT_TRUE(ClickControl(run.hwnd(), framework::IDOK));
  const control::BlockedSitePromptResult& result = run.Finish();
  EXPECT_EQ(result.result, framework::IDOK);
  EXPECT_EQ(result.password, "parents");
  EXPECT_EQ(result.duration, 2.0);
  EXPECT_EQ(result.unit, 1);
  EXPECT_EQ(result.scope, control::kOverrideScopeAll);
}

TEST_F(UserDialogsTest, SiteReviewIsSentUnescapedAndReported) {
  ServicePages pages(root());
  control::ProcessPolicy().auth_fragment.Set("SID=ann-1");
  control::BlockedSitePromptInput input = CategoryBlock();
  input.site = "http://games.test/a?b=1&c=2";
  BlockedDialogRun run(input);
  ASSERT_TRUE(ClickControl(run.hwnd(), control::kBlockedDetailsButtonId));
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] { return Control(Snapshot(run.hwnd()), control::kBlockedReviewCheckId).visible; }));
  ASSERT_TRUE(framework::CheckControl(run.hwnd(), control::kBlockedReviewCheckId, true));
  ASSERT_TRUE(ClickControl(run.hwnd(), framework::IDOK));
  EXPECT_EQ(run.Finish().result, framework::IDOK);
  EXPECT_EQ(messages(), std::vector<std::string>{"Your site review request has been submitted successfully."});
  // The first target is the category-name fetch made when details opened; the second is the
  // review.
  ASSERT_EQ(pages.targets().size(), 2u) << testing::PrintToString(pages.targets());
  // The site goes in last and unescaped, so its own ? and & appear in the target as typed.
  EXPECT_EQ(pages.targets()[1],
            "/v7/master/sitereview.asp?GN=family&UN=ann&SID=ann-1&URL=http://games.test/a?b=1&c=2");
}

TEST_F(UserDialogsTest, FailedSiteReviewTellsWhyAndStillEndsWithOk) {
  // The service is unreachable as before. The review fails with a message box, yet OK is still the
  // dialog's result.
  std::ofstream(root() / "hosts") << "service.halvex.test 127.0.0.1:1\n";
  BlockedDialogRun run(CategoryBlock());
  ASSERT_TRUE(ClickControl(run.hwnd(), control::kBlockedDetailsButtonId));
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] { return Control(Snapshot(run.hwnd()), control::kBlockedReviewCheckId).visible; }));
  ASSERT_TRUE(framework::CheckControl(run.hwnd(), control::kBlockedReviewCheckId, true));
  ASSERT_TRUE(ClickControl(run.hwnd(), framework::IDOK));
  EXPECT_EQ(run.Finish().result, framework::IDOK);
  EXPECT_EQ(messages(), std::vector<std::string>{
                            "A connection with the server could not be established\n"
                            "Please make sure you are connected to the internet and try again.\n"
                            "Your request for a site review has failed."});
}

}  // namespace
