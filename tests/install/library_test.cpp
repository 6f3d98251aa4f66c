// The install library's pieces that need no person: its exports as the setup program sees them,
// the reading of the account endpoint's answer, the messages, and the styled label.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "install/account_request.h"
#include "install/styled_label.h"

namespace {

// RTLD_NOW fails the test at load when any symbol is unresolved, and RTLD_LOCAL keeps the
// library's symbols out of later symbol resolution.
class InstallLibrary : public testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(Q7_BIN_DIR "/quorin7inst.dll", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
  }
  void* handle_ = nullptr;
};

TEST_F(InstallLibrary, ExportsTheThreeEntryPoints) {
  for (const char* name : {"UninstInitialize", "UninstUnInitialize", "GUIDGen"}) {
    EXPECT_NE(dlsym(handle_, name), nullptr) << name;
  }
  // The framework and platform code built into it stays private.
  EXPECT_EQ(dlsym(handle_, "Q7Resources"), nullptr);
  // Called with no UninstInitialize before it, the uninitializer is expected to return 0.
  auto uninitialize = reinterpret_cast<std::int32_t (*)()>(dlsym(handle_, "UninstUnInitialize"));
  EXPECT_EQ(uninitialize(), 0);
}

TEST_F(InstallLibrary, GuidGenWrites38CharactersWithTheThirdGroupLowercase) {
  auto guid_gen = reinterpret_cast<std::int32_t (*)(char*)>(dlsym(handle_, "GUIDGen"));
  ASSERT_NE(guid_gen, nullptr);
  std::string seen;
  // Several GUIDs, so that a third group with letters in it turns up.
  for (int i = 0; i < 32; ++i) {
    char buffer[41];
    // The '#' fill shows how far the call writes: 38 characters and the terminating zero at index
    // 38 must leave index 39 untouched.
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(guid_gen(buffer), 1);
    ASSERT_EQ(buffer[38], '\0');
    EXPECT_EQ(buffer[39], '#');  // nothing beyond the 39 bytes
    std::string text(buffer);
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})")))
        << text;
    // Each GUID must differ from the one just before it.
    EXPECT_NE(text, seen);
    seen = text;
  }
}

struct AnswerCase {
  const char* name;
  std::vector<std::string> lines;
  bool success;
  std::string confirmation;
};

TEST(AccountAnswer, SuccessAndConfirmationNumber) {
  // Each case pins the reader's result for one answer: RESPONSE=1 and RESPONSE=17 both succeed
  // while RESPONSE=99 does not, a later CONFIRM= line replaces an earlier one, and "X CONFIRM=77"
  // gives no success and "M=77" as its number.
  const AnswerCase cases[] = {
      {"response and number", {"RESPONSE=1", "CONFIRM=40021"}, true, "40021"},
      {"empty number", {"RESPONSE=1", "CONFIRM="}, true, ""},
      {"further digits still succeed", {"RESPONSE=17"}, true, ""},
      {"refusal", {"RESPONSE=99", "MESSAGE=wrong administrator password"}, false, ""},
      {"both on one line only succeed", {"RESPONSE=1&CONFIRM=5"}, true, ""},
      {"later number replaces earlier", {"CONFIRM=1", "RESPONSE=1", "CONFIRM=2"}, true, "2"},
      {"number after its ninth character", {"X CONFIRM=77"}, false, "M=77"},
      {"nothing", {}, false, ""},
  };
  for (const AnswerCase& c : cases) {
    install::AccountAnswer answer = install::ReadAccountAnswer(c.lines);
    EXPECT_EQ(answer.success, c.success) << c.name;
    EXPECT_EQ(answer.confirmation, c.confirmation) << c.name;
  }
}

TEST(AccountAnswer, CancellationMessages) {
  // The confirmation number follows the success sentence after a blank line only when it is
  // non-empty; on failure the number is ignored.
  EXPECT_EQ(install::CancellationMessage(true, "123"),
            "Your account has been successfully canceled.\n\nYour confirmation number is 123");
  EXPECT_EQ(install::CancellationMessage(true, ""), "Your account has been successfully canceled.");
  EXPECT_EQ(install::CancellationMessage(false, "123"),
            "An error occured and your account could not be canceled. Please contact customer service. "
            "1-800-555-0147");
}

// OnCtlColor returns the background colour and fills the drawing context; before any setter it
// gives the button-face colour and the default GUI font.
TEST(StyledLabel, PaintsWithItsOwnFontAndColours) {
  install::StyledLabel label;
  install::DrawingContext dc;
  EXPECT_EQ(label.OnCtlColor(dc), install::kButtonFaceColor);
  EXPECT_EQ(dc.font, install::DefaultGuiFont());

  label.SetFontName("Arial").SetFontSize(12).SetTextColor(install::RGB(255, 255, 255)).SetFontBold(true);
  // Each of the four chained setters redraws once.
  int redraws = label.redraw_count();
  EXPECT_EQ(redraws, 4);
  label.SetBkColor(install::RGB(80, 80, 80));
  EXPECT_EQ(label.redraw_count(), redraws);  // a new brush waits for the next paint

  EXPECT_EQ(label.OnCtlColor(dc), install::RGB(80, 80, 80));
  // The point size 12 is stored as height -12.
  EXPECT_EQ(dc.font, (install::FontDescription{"Arial", -12, install::FW_BOLD}));
  EXPECT_EQ(dc.text_color, install::RGB(255, 255, 255));
  EXPECT_TRUE(dc.transparent);

  // A 40-character face name is cut to 31 characters, and clearing bold gives back normal weight.
  label.SetFontBold(false).SetFontName(std::string(40, 'F'));
  EXPECT_EQ(label.font().weight, install::FW_NORMAL);
  EXPECT_EQ(label.font().face, std::string(31, 'F'));
}

}  // namespace
