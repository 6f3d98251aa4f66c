/*
 * Table-driven checks of the login helpers: finding a key in multi-line settings text, turning a
 * comma-separated user list into names, reading user, password and save flag from login-form text,
 * and deciding from a service response code whether login goes on and which string is shown. Each
 * row is passed through the helper on its own, and every mismatch is reported with the row's input
 * or description, so one wrong case does not hide the others.
 */
#include "control/service/login_steps.h"

#include <gtest/gtest.h>

#include "control/service/lookup_key.h"

namespace {

using namespace control;

// With several lines the key must start a line in exact upper case and the first such line wins,
// yet a piece after the last line break replaces that value; a text with no line break at all is
// matched at its start regardless of case.
TEST(LookupKey, KeepsTheSystemsLineRules) {
  const struct {
    const char* what;
    std::string text;
    std::string value;
  } cases[] = {
      {"CR LF lines", "GPW=pw\r\nUPW=a,b\r\n", "a,b"},
      {"first qualifying line wins", "UPW=a\r\nUPW=b\r\n", "a"},
      {"the text after the last line break replaces an earlier value", "UPW=a\r\nUPW=b", "b"},
      {"lower-case key in a text of several lines is not found", "upw=x\r\nMASK=1\r\n", ""},
      {"upper-case key in the same text is found", "UPW=x\r\nMASK=1\r\n", "x"},
      {"lower-case tail is not found either", "MASK=1\r\nupw=z", ""},
      {"a text without line breaks is tested by its start alone", "upw=x", "x"},
      {"... and keeps its last character", "UPW=abc", "abc"},
      {"the character before LF goes, CR or not", "UPW=abc\nX", "ab"},
      {"the key must start the line", "X UPW=a\r\nMASK=1\r\n", ""},
      {"case-insensitive start, exact key later in the line", "upw=1 UPW=2\r\n", "1 UPW=2"},
      {"empty lines are skipped", "\n\nUPW=a\r\n", "a"},
      {"empty value", "UPW=\r\nMASK=1\r\n", ""},
      {"empty text", "", ""},
      {"shorter than the key", "UP", ""},
  };
  // Example from the table: "UPW=abc\nX" yields "ab", because the character just before each LF is
  // dropped as if it were a CR.
  for (const auto& c : cases) EXPECT_EQ(LookupKey(c.text, "UPW="), c.value) << c.what;
}

// Empty pieces between commas are kept but a trailing comma adds no empty name; "," gives one
// empty name, and only an empty input yields the fallback text as the single entry.
TEST(SplitUserList, PiecesBeforeEachCommaAndANonEmptyRest) {
  const struct {
    std::string users;
    std::vector<std::string> list;
  } cases[] = {
      {"ann,,bob,", {"ann", "", "bob"}},
      {"ann,bob", {"ann", "bob"}},
      {"ann", {"ann"}},
      {",", {""}},
      {"", {"No users set"}},
  };
  // The second argument is the fallback returned as the only entry for an empty list.
  for (const auto& c : cases) EXPECT_EQ(SplitUserList(c.users, "No users set"), c.list) << c.users;
}

// Field order does not matter and text before the first field is skipped; values stay raw without
// percent decoding, and save is set whenever "save=on" appears, even inside a password as in
// "pass=save=on".
TEST(ParseLoginForm, UserPasswordAndSaveFlag) {
  const struct {
    std::string text;
    std::string user;
    std::string password;
    bool save;
  } cases[] = {
      {"user=kim&pass=secret", "kim", "secret", false},
      {"user=kim&pass=secret&save=on", "kim", "secret", true},
      {"UserLogin?user=kim&pass=secret&save=on", "kim", "secret", true},
      {"pass=secret&user=kim", "kim", "secret", false},
      {"pass=secret&user=kim&save=on", "kim", "secret", true},
      {"user=kim&pass=", "kim", "", false},
      {"user=&pass=x", "", "x", false},
      {"user=k%20m&pass=a%26b", "k%20m", "a%26b", false},
      {"user=kim&pass=save=on", "kim", "save=on", true},
      {"user=kim", "kim", "", false},
      {"pass=x", "", "x", false},
      {"x&user=kim&pass=1", "kim", "1", false},
      {"", "", "", false},
  };
  for (const auto& c : cases) {
    // Missing fields come back empty and save false, as the last rows show.
    const LoginForm form = ParseLoginForm(c.text);
    EXPECT_EQ(form.user, c.user) << c.text;
    EXPECT_EQ(form.password, c.password) << c.text;
    EXPECT_EQ(form.save, c.save) << c.text;
  }
}

// Only 99 stops the login, with the account-error string in a message box; 101 goes on but puts
// the wrong-password string in the status bar, and 0, 1 and 104 set neither string.
TEST(HandleResponseCode, AccountErrorStopsWrongPasswordShowsStatus) {
  const struct {
    std::int32_t code;
    bool go_on;
    std::optional<std::uint32_t> message_box;
    std::optional<std::uint32_t> status;
  } cases[] = {
      {99, false, kAccountErrorString, std::nullopt},
      {101, true, std::nullopt, kWrongPasswordString},
      {1, true, std::nullopt, std::nullopt},
      {104, true, std::nullopt, std::nullopt},
      {0, true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both strings are optional ids; nullopt means nothing is shown.
    const ResponseCodeOutcome outcome = HandleResponseCode(c.code);
    EXPECT_EQ(outcome.go_on, c.go_on) << c.code;
    EXPECT_EQ(outcome.message_box_string, c.message_box) << c.code;
    EXPECT_EQ(outcome.status_string, c.status) << c.code;
  }
}

}  // namespace
