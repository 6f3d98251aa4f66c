// The string table of quorin7.dll, read through the framework's loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/resources/resource_library.h"

namespace resource_tests {
namespace {

// One expected entry of the string table: the id the program asks for and the text it must get
// back, compared byte for byte.
struct ExpectedString {
  std::uint32_t id;
  const char* text;
};

// Every string the control program uses, with its exact text (leading blanks included).
const ExpectedString kExpected[] = {
    {2, "About"},
    {3, "Options"},
    {4, "User"},
    {5, "Site Review"},
    {6, "My Account"},
    {7, "Maintenance"},
    {8, "Profiles"},
    {9, "Administration"},
    {11, "Halvex Active"},
    {17, "Upgrade"},
    {51, "7.12"},
    {56, "Please make sure you are connected to the internet and try again."},
    {57, "This Site is Blocked"},
    {58, "?url="},
    {59, "  Connecting..."},
    {60, "  Verifying data ..."},
    {61, " LOGGED IN"},
    {62, "  Not Logged In"},
    {63, " ADMIN"},
    {64, "  Loading Settings..."},
    {65, "  Loading user list..."},
    {66, "  Ready"},
    {67, "  An Error Has Occured."},
    {69, "No users set"},
    {70, "There is an error with your account.  Please contact customer service immediately."},
    {74, "Custom blocking enabled"},
    {75, "Override <<"},
    {76, "Override >>"},
    {77, "Details <<"},
    {78, "Details >>"},
    {79, "Your request for a site review has failed."},
    {80, "Your site review request has been submitted successfully."},
    {81, "A critical error has occured. Please reinstall filtering software."},
    {82, "Override failed. Please check your password and try again."},
    {88, "Your profile password is incorrect.\n           Please try again."},
    {89, "This application"},
    {90, "zarazerirov.chm"},
    {120, "Text Files (*.txt)|*.txt|All Files (*.*)|*.*||"},
    {121, "Select a file to save debug output..."},
    {122, "Debug File Started: "},
    {123, "BLANK"},
    {124, "BLANK"},
    {125, "BLANK"},
    {126, "BLANK"},
    {127, "BLANK"},
    {128, "BLANK"},
    {129, "BLANK"},
    {130, "BLANK"},
    // Service pages and endpoints: scheme, the service's web host, the fixed path.
    {12, "http://service.halvex.test/v7/master/help/default.asp"},
    {40, "http://service.halvex.test/v7/master/sitereview.asp"},
    {42, "https://service.halvex.test/v7/corvane/my_account/default.asp"},
    {43, "http://service.halvex.test/v7/corvane/profiles/profiles.asp"},
    {47, "https://service.halvex.test/v7/corvane/upgrade.asp"},
    {55, "http://service.halvex.test/v700.php"},
    {68, "http://service.halvex.test/v7/master/cats.asp"},
    // The framework's prompts of dialog data exchange (the duration of the blocked-site dialog).
    {61713, "Please enter a number."},
    {61715, "Please enter a number between %1 and %2."},
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print a parameter in
// failure messages, so only the id is shown instead of the struct's raw bytes.
void PrintTo(const ExpectedString& s, std::ostream* os) { *os << s.id; }

// Every entry of kExpected becomes a separate test, so one wrong string does not hide the others.
class StringTable : public ::testing::TestWithParam<ExpectedString> {};

// The ASSERT stops the test before the optional is dereferenced when the id is missing. The
// comparison is exact, so the leading blanks of ids 59 to 67 and the newline and spaces inside id
// 88 must all match.
TEST_P(StringTable, HoldsTheExactText) {
  auto text = Library().LoadString(GetParam().id);
  ASSERT_TRUE(text.has_value()) << "no string " << GetParam().id;
  EXPECT_EQ(*text, GetParam().text) << "string " << GetParam().id;
}

// The name generator turns id 61713 into the test name "Id61713". Two entries with the same id
// would produce the same test name, which GoogleTest rejects, so every id in kExpected must be
// unique.
INSTANTIATE_TEST_SUITE_P(EveryUsedId, StringTable, ::testing::ValuesIn(kExpected),
                         [](const auto& test) { return "Id" + std::to_string(test.param.id); });

// Strings 46 and 71 are not fixed to an exact text here. They only need to exist and to carry the
// expected content.
TEST(StringTableExtras, TestHostAndTelephoneNumberAreFilledIn) {
  auto test_host = Library().LoadString(46);
  ASSERT_TRUE(test_host.has_value());
  EXPECT_NE(test_host->find("halvex.test"), std::string_view::npos) << *test_host;

  auto telephone = Library().LoadString(71);
  ASSERT_TRUE(telephone.has_value());
  // Passes when at least one character is a decimal digit: a text with no digits fails, and any
  // text that contains a digit passes.
  EXPECT_TRUE(std::any_of(telephone->begin(), telephone->end(), [](char c) {
    return c >= '0' && c <= '9';
  })) << *telephone;
}

}  // namespace
}  // namespace resource_tests
