// The save-file dialog and the proxy-credentials dialog, driven as a person would from the test
// thread while each runs modally on a worker thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <string>

#include "framework/core/send_message.h"
#include "framework/ui/combo_box.h"
#include "framework/ui/edit.h"
#include "framework/ui/message_box.h"
#include "framework/ui/ui_input.h"
#include "framework/ui/proxy_credentials_dialog.h"
#include "framework/ui/save_file_dialog.h"
#include "tests/framework/dialog_fixture.h"
#include "tests/support/temp_machine.h"

namespace dialog_testing {
namespace {

namespace fs = std::filesystem;

// Description and pattern pairs separated by |, with || ending the list.
const std::string kDebugFilter = "Text Files (*.txt)|*.txt|All Files (*.*)|*.*||";

// Parsing stops at the first ||, so later pairs are dropped. A description without a pattern gives
// no entry, and an empty filter gives none.
TEST(FileFilterTest, ParsesPairsUpToTheEnd) {
  struct Case {
    std::string filter;
    std::vector<std::string> descriptions;
  };
  const Case cases[] = {
      {kDebugFilter, {"Text Files (*.txt)", "All Files (*.*)"}},
      {"Logs|*.log", {"Logs"}},
      {"", {}},
      {"Dangling", {}},
      {"A|*.a||B|*.b||", {"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    std::vector<std::string> descriptions;
    for (const FileFilter& filter : ParseFileFilter(c.filter)) descriptions.push_back(filter.description);
    EXPECT_EQ(descriptions, c.descriptions);
  }
  EXPECT_EQ(ParseFileFilter(kDebugFilter)[1].pattern, "*.*");
}

class SaveFileDialogTest : public testing_support::MachineTest {
 protected:
  // Creates the dialog with default extension .txt, initial path root/debug.txt, the given flags,
  // the filter at index 0 and a title, starts it through run_, and then finds its window by that
  // title.
  void Start(DWORD flags) {
    dialog_ = std::make_shared<SaveFileDialog>(".txt", (root() / "debug.txt").string(), flags, kDebugFilter, 0,
                                               "Select a file to save debug output...");
    // The lambda holds its own copy of the shared pointer, so the dialog stays alive for as long
    // as run_ needs it.
    run_.emplace([dialog = dialog_] { return dialog; });
    hwnd_ = WaitForWindow([](const WindowSnapshot& w) { return w.title == "Select a file to save debug output..."; });
    ASSERT_NE(hwnd_, 0u);
  }
  // Cancels whatever is still open so that run_ can finish; the click's result is not checked
  // because most tests have already closed the dialog.
  void TearDown() override {
    ClickControl(hwnd_, IDCANCEL);
    run_.reset();
  }
  // Returns empty when the dialog or the control is gone, so WaitUntil can keep polling after the
  // window closes.
  std::string Shown(int id) {
    auto snapshot = SnapshotWindow(hwnd_);
    const ControlSnapshot* control = snapshot ? FindControl(*snapshot, id) : nullptr;
    return control ? control->text : "";
  }
  // Presses Save and answers the message box that follows with `answer`.
  void SaveExpectingBox(int answer, const std::string& message) {
    ASSERT_TRUE(PressKey(hwnd_, DialogKey::kEnter));
    HWND box = WaitForMessageBox();
    ASSERT_NE(box, 0u);
    EXPECT_EQ(SnapshotWindow(box)->message, message);
    ASSERT_TRUE(AnswerMessageBox(box, answer));
    // Waits until the box is gone, so that the next key goes to the dialog and not to the box.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return !SnapshotWindow(box); }));
  }

  // Types into the name field behind the input already posted to the dialog (an Enter is posted,
  // and SetControlText, being sent, would overtake it) and waits until the text shows, so that
  // every earlier key has been handled.
  void TypeNameAfterPostedInput(const std::string& text) {
    // The function lives in posted_, a list whose elements keep their address, because the posted
    // message carries only that address.
    const auto& type = posted_.emplace_back([text](Dialog& d) {
      auto* edit = d.GetDlgItemAs<Edit>(kFileNameEditId);
      return edit && edit->TypeText(text);
    });
    ASSERT_TRUE(PostMessage(hwnd_, UiInputMessage(), 0, reinterpret_cast<LPARAM>(&type)));
    ASSERT_TRUE(testing_support::WaitUntil([&] { return Shown(kFileNameEditId) == text; })) << Shown(kFileNameEditId);
  }

  std::shared_ptr<SaveFileDialog> dialog_;
  std::optional<ModalThread> run_;
  HWND hwnd_ = 0;
  std::list<std::function<bool(Dialog&)>> posted_;  // outlives the dialog's queue (run_ ends first)
};

TEST_F(SaveFileDialogTest, ShowsTheInitialNameAndReturnsItsPath) {
  Start(OFN_HIDEREADONLY);
  auto snapshot = SnapshotWindow(hwnd_);
  EXPECT_EQ(FindControl(*snapshot, kFileNameEditId)->text, "debug.txt");
  EXPECT_EQ(FindControl(*snapshot, kFolderTextId)->text, root().string());
  const ControlSnapshot* types = FindControl(*snapshot, kFileTypeComboId);
  EXPECT_EQ(types->items, (std::vector<std::string>{"Text Files (*.txt)", "All Files (*.*)"}));
  EXPECT_EQ(types->selection, 0);

  ASSERT_TRUE(SelectItem(hwnd_, kFileTypeComboId, "All Files (*.*)"));
  ASSERT_TRUE(ClickControl(hwnd_, IDOK));
  EXPECT_EQ(run_->result(), IDOK);
  EXPECT_EQ(dialog_->GetPathName(), (root() / "debug.txt").string());
  EXPECT_EQ(dialog_->GetFileName(), "debug.txt");
  EXPECT_EQ(dialog_->GetFileExt(), "txt");
  // The filter index counts from 1, so the second entry gives 2; the extension comes without its
  // dot.
  EXPECT_EQ(dialog_->filter_index(), 2);
}

TEST_F(SaveFileDialogTest, AddsTheDefaultExtensionToABareName) {
  Start(OFN_HIDEREADONLY);
  // A name without an extension gets the default .txt added.
  ASSERT_TRUE(SetControlText(hwnd_, kFileNameEditId, "trace"));
  ASSERT_TRUE(PressKey(hwnd_, DialogKey::kEnter));
  EXPECT_EQ(run_->result(), IDOK);
  EXPECT_EQ(dialog_->GetPathName(), (root() / "trace.txt").string());
}

TEST_F(SaveFileDialogTest, EmptyNameDoesNothingAndAFolderNameOpensIt) {
  fs::create_directory(root() / "logs");
  Start(OFN_HIDEREADONLY);
  // A name of only spaces counts as empty, and Enter leaves the dialog open with nothing done.
  ASSERT_TRUE(SetControlText(hwnd_, kFileNameEditId, "  "));
  ASSERT_TRUE(PressKey(hwnd_, DialogKey::kEnter));
  ASSERT_NO_FATAL_FAILURE(TypeNameAfterPostedInput("logs"));
  // Enter on the name of a folder opens that folder and clears the name field instead of closing
  // the dialog.
  ASSERT_TRUE(PressKey(hwnd_, DialogKey::kEnter));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return Shown(kFolderTextId) == (root() / "logs").string(); }));
  EXPECT_EQ(Shown(kFileNameEditId), "");
  ASSERT_TRUE(SetControlText(hwnd_, kFileNameEditId, "out.log"));
  ASSERT_TRUE(PressKey(hwnd_, DialogKey::kEnter));
  EXPECT_EQ(run_->result(), IDOK);
  EXPECT_EQ(dialog_->GetPathName(), (root() / "logs" / "out.log").string());
}

TEST_F(SaveFileDialogTest, MissingFolderIsRefused) {
  Start(OFN_HIDEREADONLY);
  std::string wanted = (root() / "absent" / "x.txt").string();
  ASSERT_TRUE(SetControlText(hwnd_, kFileNameEditId, wanted));
  // The message starts with the full path that was typed; after OK on the box, the dialog stays
  // open.
  SaveExpectingBox(IDOK, wanted + "\nPath does not exist.\nCheck the path and try again.");
  EXPECT_TRUE(SnapshotWindow(hwnd_));
  ASSERT_TRUE(ClickControl(hwnd_, IDCANCEL));
  EXPECT_EQ(run_->result(), IDCANCEL);
  EXPECT_EQ(dialog_->GetPathName(), "");
}

TEST_F(SaveFileDialogTest, ExistingFileIsReplacedOnlyAfterYes) {
  std::ofstream(root() / "debug.txt") << "old";
  Start(OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
  // With OFN_OVERWRITEPROMPT, No on the box returns to the dialog and Yes accepts the existing
  // name.
  SaveExpectingBox(IDNO, "debug.txt already exists.\nDo you want to replace it?");
  EXPECT_TRUE(SnapshotWindow(hwnd_));
  SaveExpectingBox(IDYES, "debug.txt already exists.\nDo you want to replace it?");
  EXPECT_EQ(run_->result(), IDOK);
}

TEST_F(SaveFileDialogTest, ExistingFileWithoutPromptFlagIsTakenAtOnce) {
  std::ofstream(root() / "debug.txt") << "old";
  Start(OFN_HIDEREADONLY);
  ASSERT_TRUE(PressKey(hwnd_, DialogKey::kEnter));
  EXPECT_EQ(run_->result(), IDOK);
}

// The realm key matches in any case, and its value may be quoted or run bare up to a comma. A
// challenge without a realm gives an empty text, and an unclosed quote takes the rest of the text.
TEST(ProxyCredentialsTest, RealmOfTheChallenge) {
  struct Case {
    std::string authenticate;
    std::string realm;
  };
  const Case cases[] = {
      {"Basic realm=\"Office Proxy\"", "Office Proxy"},
      {"Digest REALM=corp, nonce=\"abc\"", "corp"},
      {"Basic", ""},
      {"Basic realm=\"unterminated", "unterminated"},
  };
  for (const Case& c : cases) EXPECT_EQ(ChallengeRealm(c.authenticate), c.realm) << c.authenticate;
}

class ProxyPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Install the dialog, take the prompt it became and put back what was there.
    previous_ = InstallProxyCredentialsDialog();
    // SetProxyCredentialsPrompt returns the prompt it replaces, so restoring the previous prompt
    // hands back the dialog's prompt for the tests to call directly.
    prompt_ = platform::SetProxyCredentialsPrompt(previous_);
  }
  platform::ProxyCredentialsPrompt previous_;
  platform::ProxyCredentialsPrompt prompt_;
  const platform::ProxyChallenge challenge_{"http://service.test/v700.php", "127.0.0.1:3128",
                                            "Basic realm=\"Office\""};
};

TEST_F(ProxyPromptTest, OkRetriesWithTheCredentials) {
  // The prompt blocks until its dialog closes, so it runs on another thread while this one drives
  // the dialog.
  auto answer = std::async(std::launch::async, [this] { return prompt_(challenge_); });
  HWND dialog = WaitForWindow([](const WindowSnapshot& w) { return w.title == "Proxy Authentication"; });
  ASSERT_NE(dialog, 0u);
  EXPECT_EQ(FindControl(*SnapshotWindow(dialog), kProxyTextId)->text,
            "The proxy server 127.0.0.1:3128 requires a user name and password.\nRealm: Office");
  ASSERT_TRUE(SetControlText(dialog, kProxyUserEditId, "alice"));
  ASSERT_TRUE(SetControlText(dialog, kProxyPasswordEditId, "s3cret"));
  // The password field shows one asterisk per character, six here.
  EXPECT_EQ(FindControl(*SnapshotWindow(dialog), kProxyPasswordEditId)->text, "******");
  ASSERT_TRUE(PressKey(dialog, DialogKey::kEnter));
  platform::ProxyPromptResult result = answer.get();
  // Enter answers kRetry and carries the user name and password that were typed.
  EXPECT_EQ(result.answer, platform::ProxyPromptAnswer::kRetry);
  EXPECT_EQ(result.credentials.user, "alice");
  EXPECT_EQ(result.credentials.password, "s3cret");
}

TEST_F(ProxyPromptTest, CancelGivesUp) {
  auto answer = std::async(std::launch::async, [this] { return prompt_(challenge_); });
  HWND dialog = WaitForWindow([](const WindowSnapshot& w) { return w.title == "Proxy Authentication"; });
  ASSERT_NE(dialog, 0u);
  ASSERT_TRUE(SetControlText(dialog, kProxyUserEditId, "alice"));
  ASSERT_TRUE(PressKey(dialog, DialogKey::kEscape));
  // Escape gives kCancelled even after a user name was typed.
  EXPECT_EQ(answer.get().answer, platform::ProxyPromptAnswer::kCancelled);
}

}  // namespace
}  // namespace dialog_testing
