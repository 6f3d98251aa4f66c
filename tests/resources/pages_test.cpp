// The pages of quorin7.dll as the HTML view and the program see them: well-formed markup, the
// forms with their ACTION, METHOD, fields and element IDs, the texts, links, refresh, scripts,
// and references that resolve inside the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "tests/resources/html_document.h"
#include "tests/resources/resource_library.h"

namespace resource_tests {
namespace {

// These are the pages whose script lets keys through to the password box; every other page must
// cancel all keys.
const std::vector<std::string> kLoginPages = {"ADMINLOGIN.HTM", "ADMININCORRECT.HTM",
                                              "USERLOGIN.HTM", "USERINCORRECT.HTM"};

// Lowercases byte by byte. The cast to unsigned char keeps bytes above 127 valid arguments for
// tolower.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The test name is the file name up to the first dot, so ADMINLOGIN.HTM becomes ADMINLOGIN, since
// gtest names may not contain a dot.
std::string PageName(const ::testing::TestParamInfo<std::string>& test) {
  return test.param.substr(0, test.param.find('.'));
}

using Html = HtmlDocument;

class Page : public ::testing::TestWithParam<std::string> {
 protected:
  // Each Page test parses its resource afresh. If the resource is missing, the ASSERT stops here
  // and gtest skips the test body, so document_ is never used while null.
  void SetUp() override {
    const Q7NamedResource* resource = Library().FindNamedResource(GetParam());
    ASSERT_NE(resource, nullptr) << GetParam() << " is not in the library";
    EXPECT_STREQ(resource->type, "HTML");
    document_ = std::make_unique<Html>(NamedText(GetParam()));
  }
  std::unique_ptr<Html> document_;
};

TEST_P(Page, IsWellFormed) {
  EXPECT_EQ(document_->ParseErrors(), 0u) << "the HTML parser reports errors in the markup";
  EXPECT_EQ(document_->DoctypeName(), "html");
  auto titles = document_->Elements(GUMBO_TAG_TITLE);
  ASSERT_EQ(titles.size(), 1u);
  // Exactly one title is required, and its collapsed text must not be empty or white space only.
  EXPECT_FALSE(Html::Text(titles[0]).empty());
}

TEST_P(Page, ReferencesResolveInsideTheLibrary) {
  std::vector<std::string> references;
  for (const GumboNode* img : document_->Elements(GUMBO_TAG_IMG))
    references.push_back(Html::Attribute(img, "src").value_or(""));
  for (const GumboNode* link : document_->Elements(GUMBO_TAG_LINK))
    references.push_back(Html::Attribute(link, "href").value_or(""));
  for (const GumboNode* a : document_->Elements(GUMBO_TAG_A)) {
    std::string href = Html::Attribute(a, "href").value_or("");
    // An href containing a colon, such as http:, mailto: or app:, is left out. Anything else is
    // treated as a name inside the library.
    if (href.find(':') == std::string::npos) references.push_back(href);  // relative
  }
  for (const GumboNode* meta : document_->Elements(GUMBO_TAG_META)) {
    std::string content = Html::Attribute(meta, "content").value_or("");
    // The search runs on a lowercased copy so that URL= and url= both match, while the name is cut
    // from the original to keep its case. tolower keeps the length, so the offsets agree. For
    // example, "1; URL=DISPLAYOPTIONS.HTM" yields DISPLAYOPTIONS.HTM.
    auto url = Lower(content).find("url=");
    if (url != std::string::npos) references.push_back(content.substr(url + 4));
  }
  for (const std::string& reference : references)
    EXPECT_NE(Library().FindNamedResource(reference), nullptr) << "unresolved " << reference;
}

TEST_P(Page, TurnsOffTheContextMenuAndKeys) {
  auto scripts = document_->Elements(GUMBO_TAG_SCRIPT);
  ASSERT_EQ(scripts.size(), 1u);
  // The script's code comes back with white space collapsed, and the checks below only search it
  // for substrings.
  std::string script = Html::Text(scripts[0]);
  EXPECT_NE(script.find("document.oncontextmenu"), std::string::npos);
  EXPECT_NE(script.find("document.onkeydown"), std::string::npos);

  // Counting in the list turns membership of the login pages into a bool that is compared with
  // each word's presence.
  bool login = std::count(kLoginPages.begin(), kLoginPages.end(), GetParam()) == 1;
  // Only the login pages let keys through, to the password box, never with Ctrl or Alt.
  for (const char* word : {"passBox", "ctrlKey", "altKey"})
    EXPECT_EQ(script.find(word) != std::string::npos, login) << word;
  if (login) {
    // After everything else: the last element of the document.
    const GumboNode* last = nullptr;
    // Only the direct element children of body are scanned, and the last one is kept. A script
    // nested deeper, or one followed by another element, fails the check.
    const GumboVector& children = document_->Body()->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (child->type == GUMBO_NODE_ELEMENT) last = child;
    }
    EXPECT_EQ(last, scripts[0]) << "the script must come after everything else";
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, Page, ::testing::ValuesIn(kPageNames), PageName);

// Form controls in document order, one line each: tag, then type, name, id and value when the
// element has them, then the flags readonly and checked.
std::vector<std::string> DescribeControls(const Html& document, const GumboNode* form) {
  // Each tag is collected in its own pass, so the merged list is sorted by the byte offset of each
  // start tag to restore document order.
  std::vector<const GumboNode*> controls;
  for (GumboTag tag : {GUMBO_TAG_INPUT, GUMBO_TAG_SELECT, GUMBO_TAG_TEXTAREA, GUMBO_TAG_BUTTON})
    for (const GumboNode* control : document.Elements(tag, form)) controls.push_back(control);
  std::sort(controls.begin(), controls.end(), [](const GumboNode* a, const GumboNode* b) {
    return a->v.element.start_pos.offset < b->v.element.start_pos.offset;
  });
  std::vector<std::string> lines;
  for (const GumboNode* control : controls) {
    // The line starts with the tag name, followed by the attributes in the fixed order type, name,
    // id, value, whatever order the markup uses. readonly and checked are reported by presence
    // alone.
    std::string line = gumbo_normalized_tagname(control->v.element.tag);
    for (const char* attribute : {"type", "name", "id", "value"})
      if (auto value = Html::Attribute(control, attribute))
        line += std::string(" ") + attribute + "=" + *value;
    for (const char* flag : {"readonly", "checked"})
      if (Html::Attribute(control, flag)) line += std::string(" ") + flag;
    lines.push_back(line);
  }
  return lines;
}

// An empty action means the page must have no form at all; method and controls are then not
// checked.
struct ExpectedForm {
  std::string page, action, method;
  std::vector<std::string> controls;  // as DescribeControls writes them
};

// The same control list is shared because the incorrect-password pages must carry the same form as
// the login pages.
const std::vector<std::string> kAdminLoginControls = {
    "input type=text id=groupBox readonly",
    "input type=password name=pass id=passBox",
    "input type=submit value=Login",
};
const std::vector<std::string> kUserLoginControls = {
    "select name=user id=userSelect",
    "input type=password name=pass id=passBox",
    "input type=checkbox name=save id=auto",
    "input type=submit value=Login",
};

const ExpectedForm kForms[] = {
    {"ADMINLOGIN.HTM", "app:Login", "get", kAdminLoginControls},
    {"ADMININCORRECT.HTM", "app:Login", "get", kAdminLoginControls},
    {"ADMINLOGOUT.HTM", "app:Logout", "post", {"input type=submit value=Logout"}},
    {"DISPLAYOPTIONS.HTM",
     "app:DisplayOptions",
     "get",
     {
         "input type=checkbox name=tray id=ShowTray",
         "input type=checkbox name=blocked id=ShowBlocked",
         "input type=checkbox name=taskbar id=ShowTaskbar",
         "input type=radio name=dial id=never value=never",
         "input type=radio name=dial id=prompt value=prompt",
         "input type=radio name=dial id=auto value=auto",
         "input type=submit id=update value=Update",
     }},
    {"USERLOGIN.HTM", "app:UserLogin", "get", kUserLoginControls},
    {"USERINCORRECT.HTM", "app:UserLogin", "get", kUserLoginControls},
    {"USERLOGOUT.HTM", "app:UserLogout", "post", {"input type=submit value=Logout"}},
    {"ABOUT.HTM", "", "", {}},
    {"DISPLAYOPTIONSUPDATED.HTM", "", "", {}},
    {"MAINTENANCE.HTM", "", "", {}},
    {"OFFLINE.HTM", "", "", {}},
};

// Makes gtest print only the page name for a failing parameter instead of a byte dump.
void PrintTo(const ExpectedForm& f, std::ostream* os) { *os << f.page; }

class PageForm : public ::testing::TestWithParam<ExpectedForm> {};

TEST_P(PageForm, HasTheActionMethodAndFields) {
  const ExpectedForm& expected = GetParam();
  Html document(NamedText(expected.page));
  auto forms = document.Elements(GUMBO_TAG_FORM);
  // Pages listed with an empty action must contain no form, and the test ends there.
  if (expected.action.empty()) {
    EXPECT_TRUE(forms.empty());
    return;
  }
  ASSERT_EQ(forms.size(), 1u);
  // Comparing the optional with a string fails when the form has no action attribute.
  EXPECT_EQ(Html::Attribute(forms[0], "action"), expected.action);
  // A missing method is compared as get, the HTML default. The value is lowercased so that POST
  // matches post.
  EXPECT_EQ(Lower(Html::Attribute(forms[0], "method").value_or("get")), expected.method);

  EXPECT_EQ(DescribeControls(document, forms[0]), expected.controls);
}

INSTANTIATE_TEST_SUITE_P(Pages, PageForm, ::testing::ValuesIn(kForms), [](const auto& test) {
  return test.param.page.substr(0, test.param.page.find('.'));
});

struct ExpectedTexts {
  std::string page;
  std::vector<std::string> headers;  // section headers: the texts of one-cell tables, in order
  std::vector<std::string> texts;    // must appear in the page's text
};

const ExpectedTexts kTexts[] = {
    {"ABOUT.HTM",
     {"Support Information"},
     {"Halvex for Windows", "Version 7.12",
      "Support Phone:", "Support Website:", "Support Email:"}},
    {"ADMINLOGIN.HTM",
     {"Administration Login"},
     {"To enter the administrative area, please enter your administrator password:", "Account:",
      "Password:", "Forgot password?"}},
    {"ADMININCORRECT.HTM",
     {"Administration Login"},
     {"Password incorrect, please try again:", "Account:", "Password:", "Forgot password?"}},
    {"ADMINLOGOUT.HTM", {"Administration Logout"}, {}},
    {"DISPLAYOPTIONS.HTM",
     {"Options"},
     {"Show icon in system tray:", "Show blocked dialog:", "Show preferences in the taskbar:",
      "Dial-up settings:", "Never dial a connection.", "Prompt me to dial a connection.",
      "Automatically dial a connection."}},
    {"DISPLAYOPTIONSUPDATED.HTM", {}, {"Options Updated"}},
    {"MAINTENANCE.HTM",
     {"Uninstall", "Reinstall", "Test Filtering"},
     {"Uninstalling will completely remove the filter from your computer.",
      "Reinstalling the filter can fix some errors.",
      "Testing will launch a new web browser. If the current user has any categories blocked, a "
      "blocked message will appear. This indicates filtering is functioning correctly."}},
    {"OFFLINE.HTM",
     {},
     {"You are not currently connected to the Internet.",
      "You must be connected to the Internet before certain filtering functions will work."}},
    {"USERLOGIN.HTM",
     {"User Login"},
     {"Please login to enable filtering and access the Internet:", "Username:", "Password:"}},
    {"USERINCORRECT.HTM",
     {"User Login"},
     {"Password incorrect! Please try again:", "Select User:", "Password:"}},
    {"USERLOGOUT.HTM", {"User Logout"}, {}},
};

void PrintTo(const ExpectedTexts& t, std::ostream* os) { *os << t.page; }

class PageText : public ::testing::TestWithParam<ExpectedTexts> {};

TEST_P(PageText, ShowsItsHeadersAndTexts) {
  Html document(NamedText(GetParam().page));
  std::vector<std::string> headers;
  // A table counts as a section header when exactly one td lies anywhere beneath it, including in
  // nested tables. Header texts are kept in document order.
  for (const GumboNode* table : document.Elements(GUMBO_TAG_TABLE)) {
    auto cells = document.Elements(GUMBO_TAG_TD, table);
    if (cells.size() == 1) headers.push_back(Html::Text(cells[0]));
  }
  EXPECT_EQ(headers, GetParam().headers);

  // Phrases are searched in the collapsed text of the whole body, so one may span several elements
  // but must use single blanks.
  std::string text = Html::Text(document.Body());
  for (const std::string& expected : GetParam().texts)
    EXPECT_NE(text.find(expected), std::string::npos) << "missing \"" << expected << "\"";
}

INSTANTIATE_TEST_SUITE_P(Pages, PageText, ::testing::ValuesIn(kTexts), [](const auto& test) {
  return test.param.page.substr(0, test.param.page.find('.'));
});

struct ExpectedLink {
  std::string page;
  std::string text;         // the link's text; "" for any
  // Matched with a starts-with test, so "http" accepts any web address.
  std::string href_prefix;  // the whole address, or how it starts
  std::string target;       // "" for the same window
};

const ExpectedLink kLinks[] = {
    {"ADMINLOGIN.HTM", "Forgot password?", "http://service.halvex.test/v7/corvane/password.asp",
     ""},
    {"ADMININCORRECT.HTM", "Forgot password?", "http://service.halvex.test/v7/corvane/password.asp",
     ""},
    {"MAINTENANCE.HTM", "Uninstall", "app:Uninstall", ""},
    {"MAINTENANCE.HTM", "Reinstall", "app:Reinstall", ""},
    {"MAINTENANCE.HTM", "Test Filtering", "http", "_blank"},
    {"ABOUT.HTM", "", "http", "_blank"},
    {"ABOUT.HTM", "", "mailto:", ""},
};

// Each matching anchor overwrites `found`, so the last match in document order is the one whose
// target is checked.
TEST(PageLinks, PointWhereTheyShould) {
  for (const ExpectedLink& expected : kLinks) {
    SCOPED_TRACE(expected.page + " link " + expected.href_prefix);
    Html document(NamedText(expected.page));
    const GumboNode* found = nullptr;
    for (const GumboNode* a : document.Elements(GUMBO_TAG_A)) {
      std::string href = Html::Attribute(a, "href").value_or("");
      // rfind with a start position of 0 can only match at the beginning, which makes it a
      // starts-with test.
      if (href.rfind(expected.href_prefix, 0) == 0 &&
          (expected.text.empty() || Html::Text(a) == expected.text))
        found = a;
    }
    ASSERT_NE(found, nullptr);
    // Target names are compared without regard to case, as browsers do ("_BLANK").
    EXPECT_EQ(Lower(Html::Attribute(found, "target").value_or("")), expected.target);
  }
}

TEST(PageImages, BannerPagesShowTheBannerRelativeToThemselves) {
  for (const char* page : {"ABOUT.HTM", "OFFLINE.HTM"}) {
    Html document(NamedText(page));
    auto images = document.Elements(GUMBO_TAG_IMG);
    ASSERT_EQ(images.size(), 1u) << page;
    // The bare name resolves next to the page itself, as the library serves its resources side by
    // side.
    EXPECT_EQ(Html::Attribute(images[0], "src"), "BANNER.BMP") << page;
  }
}

TEST(PageRefresh, OnlyTheConfirmationReturnsToTheOptionsAfterOneSecond) {
  for (const std::string& page : kPageNames) {
    Html document(NamedText(page));
    std::vector<std::string> refreshes;
    for (const GumboNode* meta : document.Elements(GUMBO_TAG_META))
      if (Lower(Html::Attribute(meta, "http-equiv").value_or("")) == "refresh")
        refreshes.push_back(Html::Attribute(meta, "content").value_or(""));
    if (page == "DISPLAYOPTIONSUPDATED.HTM")
      EXPECT_EQ(refreshes, std::vector<std::string>{"1; URL=DISPLAYOPTIONS.HTM"});
    else
      EXPECT_TRUE(refreshes.empty()) << page;
  }
}

TEST(PageFields, StartEmptyForTheProgramToFill) {
  // The program adds the user OPTIONs and ticks the stored options by clicking them, so the
  // pages must start with no option, no tick and no chosen dial mode.
  for (const char* page : {"USERLOGIN.HTM", "USERINCORRECT.HTM"}) {
    Html document(NamedText(page));
    // ById searches the whole document and returns the first element with that id.
    const GumboNode* select = document.ById("userSelect");
    ASSERT_NE(select, nullptr) << page;
    // Elements searches beneath the select, so an option nested inside an optgroup would count as
    // well.
    EXPECT_TRUE(document.Elements(GUMBO_TAG_OPTION, select).empty()) << page;
  }
  Html options(NamedText("DISPLAYOPTIONS.HTM"));
  for (const char* id : {"ShowTray", "ShowBlocked", "ShowTaskbar", "never", "prompt", "auto"})
    EXPECT_FALSE(Html::Attribute(options.ById(id), "checked").has_value()) << id;
}

TEST(PageLabels, SaveBoxIsLabelledPerPage) {
  const std::pair<const char*, const char*> kLabels[] = {
      {"USERLOGIN.HTM", "Save Password"},
      {"USERINCORRECT.HTM", "Automatically login with this user"},
  };
  for (const auto& [page, label] : kLabels) {
    Html document(NamedText(page));
    std::vector<std::string> labels;
    for (const GumboNode* element : document.Elements(GUMBO_TAG_LABEL))
      if (Html::Attribute(element, "for") == "auto") labels.push_back(Html::Text(element));
    EXPECT_EQ(labels, std::vector<std::string>{label}) << page;
  }
}

TEST(UserLoginPage, CommentsGuardTheTagsTheProgramReliesOn) {
  std::string comments;
  // Comments returns copied strings, so the temporary document may be destroyed before the loop
  // body runs.
  for (const std::string& comment : Html(NamedText("USERLOGIN.HTM")).Comments())
    comments += Lower(comment) + "\n";
  // Comments are joined lowercased and separated by newlines, so a phrase matches regardless of
  // case but cannot span two comments.
  for (const char* phrase :
       {"form tag", "select tag", "password input tag", "after everything else", "must stay"})
    EXPECT_NE(comments.find(phrase), std::string::npos) << "no comment says \"" << phrase << "\"";
}

}  // namespace
}  // namespace resource_tests
