/*
 * Tests the HTML form submission helpers: byte encoding, entry collection and URL building.
 * EncodeFormUrlencoded turns name–value pairs into urlencoded text. FormEntries collects what a
 * form submits, optionally with the button that submitted it. FormSubmissionUrl combines those
 * entries with the method and action, resolved against the page URL. Each test parses a small
 * HtmlDocument, takes its single form through OnlyForm and compares against expected lists in
 * document order, or against expected URLs.
 */
#include "framework/html/form_submission.h"

#include <gtest/gtest.h>

namespace framework {
namespace {

// Throws instead of returning when the page has zero forms or several, so a malformed test page
// fails loudly.
const HtmlElement& OnlyForm(const HtmlDocument& document) {
  auto forms = document.Forms();
  if (forms.size() != 1) throw std::runtime_error("expected one form");
  return *forms.front();
}

TEST(FormSubmissionTest, EncodesBytesAsBrowsersDo) {
  // A space becomes +, and letters, digits and * - . _ stay as they are. Everything else, ~
  // included, is escaped byte by byte with upper-case hex, so the two UTF-8 bytes of é give
  // %C3%A9. A bare \n, a bare \r and \r\n each become %0D%0A.
  const std::pair<std::string, std::string> cases[] = {
      {"a b", "a+b"},
      {"a&b", "a%26b"},
      {"a=b", "a%3Db"},
      {"a+b", "a%2Bb"},
      {"100%", "100%25"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"\xFF\x01", "%FF%01"},
      {"~*-._", "%7E*-._"},
      {"AZaz09", "AZaz09"},
      {"/?#:@!$'()", "%2F%3F%23%3A%40%21%24%27%28%29"},
      {"one\ntwo\rthree\r\nfour", "one%0D%0Atwo%0D%0Athree%0D%0Afour"},
      {"", ""},
  };
  for (const auto& [value, encoded] : cases) {
    // Names are encoded by the same rules as values.
    EXPECT_EQ(EncodeFormUrlencoded({{"v", value}}), "v=" + encoded) << value;
    EXPECT_EQ(EncodeFormUrlencoded({{value, "x"}}), encoded + "=x") << value;
  }
  EXPECT_EQ(EncodeFormUrlencoded({}), "");
  EXPECT_EQ(EncodeFormUrlencoded({{"a", "1"}, {"b", "2"}}), "a=1&b=2");
}

TEST(FormSubmissionTest, OnlySuccessfulControlsInDocumentOrder) {
  // These are skipped: unnamed or empty-named controls, disabled ones or those in a disabled
  // fieldset, and unchecked boxes and radios. Inputs inside datalist, buttons other than the
  // submitter, and reset, button and image inputs are skipped too; readonly controls still submit.
  HtmlDocument document(R"(<form>
      <input name=text value="t">
      <input value="nameless">
      <input name="" value="empty name">
      <input name=off disabled value="x">
      <fieldset disabled><input name=fenced value="x"></fieldset>
      <input name=ro readonly value="kept">
      <input type=checkbox name=ticked checked>
      <input type=checkbox name=unticked value=x>
      <input type=radio name=r value=one>
      <input type=radio name=r value=two checked>
      <input type=hidden name=h value="hidden">
      <select name=pick><option value=a>A<option selected>B text</select>
      <select name=many multiple><option selected>m1<option>m2<option selected disabled>m3
        <option selected>m4</select>
      <select name=none size=2><option>x</select>
      <textarea name=area>line</textarea>
      <datalist><input name=listed value=x></datalist>
      <input type=submit name=go value=Go>
      <button name=b value=bv>B</button>
      <input type=reset name=reset>
      <input type=button name=plain value=p>
      <input type=image name=img>
      <input type=file name=upload>
    </form>)");
  // A checked box without a value submits on, and an option without a value submits its text. m3
  // is dropped because it is disabled, the size=2 select with nothing selected adds no entry, and
  // the file input gives an empty value.
  const std::vector<FormEntry> expected = {
      {"text", "t"},        {"ro", "kept"},   {"ticked", "on"}, {"r", "two"},
      {"h", "hidden"},      {"pick", "B text"}, {"many", "m1"}, {"many", "m4"},
      {"area", "line"},     {"upload", ""},
  };
  EXPECT_EQ(FormEntries(OnlyForm(document), nullptr), expected);
}

TEST(FormSubmissionTest, TheSubmitterAddsItselfInItsPlace) {
  HtmlDocument document(
      "<form><input name=a value=1><input type=submit id=go name=go value=Go>"
      "<input type=submit id=bare name=bare><button id=b name=b value=bv>B</button>"
      "<input type=image id=img name=pic><input type=image id=anon>"
      "<input type=submit id=nameless value=x><input name=z value=2></form>");
  const HtmlElement& form = OnlyForm(document);
  struct Case {
    const char* submitter;
    std::vector<FormEntry> expected;
  };
  // A submit without a value submits Submit. An image submitter adds name.x and name.y at 0, or
  // bare x and y when unnamed, and a nameless submit adds nothing. Each sits between a and z.
  const Case cases[] = {
      {"go", {{"a", "1"}, {"go", "Go"}, {"z", "2"}}},
      {"bare", {{"a", "1"}, {"bare", "Submit"}, {"z", "2"}}},
      {"b", {{"a", "1"}, {"b", "bv"}, {"z", "2"}}},
      {"img", {{"a", "1"}, {"pic.x", "0"}, {"pic.y", "0"}, {"z", "2"}}},
      {"anon", {{"a", "1"}, {"x", "0"}, {"y", "0"}, {"z", "2"}}},
      {"nameless", {{"a", "1"}, {"z", "2"}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormEntries(form, document.ElementById(c.submitter)), c.expected) << c.submitter;
}

TEST(FormSubmissionTest, SubmissionUrlByMethodAndAction) {
  struct Case {
    const char* form;
    const char* submitter;  // id, or "" for none
    std::optional<std::string> expected;
  };
  const char* page = "res://pages.dll/dir/FORM.HTM?old=1";
  // GET is the default. Its query replaces the page's or the action's, an empty one leaves a
  // trailing ?, and the fragment is kept. A relative action resolves against the page's directory,
  // and an empty or missing action uses the page itself. POST gives the bare action, the
  // submitter's formaction and formmethod override the form's, method names ignore case, and
  // dialog gives no URL.
  const Case cases[] = {
      {"<form action='app:UserLogin'><input name=user value=kim></form>", "",
       "app:UserLogin?user=kim"},
      {"<form action='app:DisplayOptions' method=GET><input type=checkbox name=t></form>", "",
       "app:DisplayOptions?"},
      {"<form action='NEXT.HTM?stale=1#part'><input name=a value='b c'></form>", "",
       "res://pages.dll/dir/NEXT.HTM?a=b+c#part"},
      {"<form><input name=a value=1></form>", "", "res://pages.dll/dir/FORM.HTM?a=1"},
      {"<form action=''><input name=a value=1></form>", "", "res://pages.dll/dir/FORM.HTM?a=1"},
      {"<form action='app:UserLogout' method=post><input name=a value=1></form>", "",
       "app:UserLogout"},
      {"<form action='app:Logout' method=POST><input type=submit id=s value=Logout></form>", "s",
       "app:Logout"},
      {"<form action='app:A' method=post><button id=s formaction='app:B' formmethod=get name=n "
       "value=v>x</button></form>",
       "s", "app:B?n=v"},
      {"<form method=dialog><input name=a value=1></form>", "", std::nullopt},
  };
  for (const Case& c : cases) {
    HtmlDocument document(c.form);
    const HtmlElement* submitter = *c.submitter ? document.ElementById(c.submitter) : nullptr;
    EXPECT_EQ(FormSubmissionUrl(OnlyForm(document), submitter, page), c.expected) << c.form;
  }
  // A relative action cannot be resolved against about:blank, so no URL is produced.
  HtmlDocument relative("<form action='x.htm'></form>");
  EXPECT_EQ(FormSubmissionUrl(OnlyForm(relative), nullptr, "about:blank"), std::nullopt);
}

}  // namespace
}  // namespace framework
