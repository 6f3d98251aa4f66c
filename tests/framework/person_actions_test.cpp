// What a person does on a page that another program draws: which links and forms of the page the
// model holds could have produced a reported navigation, the headless view's person calls, and the
// recording view that keeps its owner's edits for the drawing program.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/html/html_document.h"
#include "framework/html/person_navigation.h"
#include "framework/html/recording_html_view.h"
#include "tests/support/temp_machine.h"
#include "tests/support/test_pages.h"

namespace framework {
namespace {

using namespace testing_support::pages;

constexpr const char* kPageUrl = "res://pages.dll/sub/FORMS.HTM";

// Each form control here is matched by a case below: the disabled option, the hidden value, the
// radio pair, the disabled text box, the post form and the named submit button each decide whether
// some reported address is accepted.
constexpr const char* kFormsPage = R"(<html><body>
<a href="../NEXT.HTM">next</a>
<a href="app:Uninstall">uninstall</a>
<a href="http://Test.Halvex.test" target="_blank">test</a>
<form action="app:UserLogin" method="get">
  <select name="user"><option value="ann">Ann</option><option value="bob">Bob</option>
    <option value="off" disabled>Off</option></select>
  <input type="password" name="pass">
  <input type="checkbox" name="save">
  <input type="hidden" name="k" value="v">
  <input type="radio" name="dial" value="never"><input type="radio" name="dial" value="auto">
  <input type="text" name="locked" disabled>
  <input type="submit" value="Login">
</form>
<form action="APP:Logout" method="post"><input type="submit" value="Logout"></form>
<form action="SEARCH.HTM" target="side"><input name="q"><input type="submit" name="go" value="Go"></form>
</body></html>)";

// An empty target means the navigation is accepted and opens in the page itself; a non-empty one
// is the target attribute of the link or form that produced it.
struct NavigationCase {
  const char* name;
  const char* url;
  PersonNavigation how;
  std::optional<std::string> target;  // nullopt: the page could not have produced it
};

// Makes a failing case print as its name instead of the struct's raw bytes.
void PrintTo(const NavigationCase& c, std::ostream* out) { *out << c.name; }

class PersonNavigationTest : public testing::TestWithParam<NavigationCase> {};

// The page is parsed afresh for every case, so no case can see another's state.
TEST_P(PersonNavigationTest, OnlyWhatALinkOrFormOfThePageProducesIsAccepted) {
  const HtmlDocument document(kFormsPage);
  const NavigationCase& c = GetParam();
  EXPECT_EQ(PersonNavigationTarget(document, kPageUrl, c.url, c.how), c.target);
}

// Short aliases keep each row of the case table on one line.
constexpr PersonNavigation kLink = PersonNavigation::kLink;
constexpr PersonNavigation kForm = PersonNavigation::kForm;

// The generator names each test after its case, so names must stay unique and use only letters and
// digits. FormWithTypedValues holds the fields in page order (user, pass, k, dial), encodes "a&b
// c" as "a%26b+c", and leaves out the unticked box and the disabled field; FieldsOutOfOrder
// differs only in order and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PersonNavigationTest,
    testing::Values(
        NavigationCase{"RelativeLink", "res://pages.dll/NEXT.HTM", kLink, ""},
        NavigationCase{"SchemeInCapitals", "RES://pages.dll/NEXT.HTM", kLink, ""},
        NavigationCase{"CommandLink", "app:Uninstall", kLink, ""},
        NavigationCase{"HostCaseAndSlashAsTheEngineWritesThem", "http://test.halvex.test/", kLink, "_blank"},
        NavigationCase{"LinkThePageLacks", "res://pages.dll/SECRET.HTM", kLink, std::nullopt},
        NavigationCase{"LinkReportedAsAForm", "res://pages.dll/NEXT.HTM", kForm, std::nullopt},
        NavigationCase{"FormWithTypedValues", "app:UserLogin?user=bob&pass=a%26b+c&k=v&dial=auto", kForm, ""},
        NavigationCase{"FormWithNothingChosen", "app:UserLogin?", kForm, ""},
        NavigationCase{"FormWithTheBoxTicked", "app:UserLogin?user=ann&pass=&save=on&k=v", kForm, ""},
        NavigationCase{"FieldsOutOfOrder", "app:UserLogin?pass=x&user=ann", kForm, std::nullopt},
        NavigationCase{"OptionNotOffered", "app:UserLogin?user=eve&pass=x", kForm, std::nullopt},
        NavigationCase{"DisabledOption", "app:UserLogin?user=off&pass=x", kForm, std::nullopt},
        NavigationCase{"HiddenFieldChanged", "app:UserLogin?user=ann&pass=x&k=w", kForm, std::nullopt},
        NavigationCase{"BoxWithAnotherValue", "app:UserLogin?save=yes", kForm, std::nullopt},
        NavigationCase{"FieldTheFormLacks", "app:UserLogin?user=ann&admin=1", kForm, std::nullopt},
        NavigationCase{"DisabledField", "app:UserLogin?locked=x", kForm, std::nullopt},
        NavigationCase{"TwoRadiosOfAGroup", "app:UserLogin?dial=never&dial=auto", kForm, std::nullopt},
        NavigationCase{"PostGoesToTheActionAlone", "app:Logout", kForm, ""},
        NavigationCase{"PostWithAQuery", "app:Logout?x=1", kForm, std::nullopt},
        NavigationCase{"RelativeActionWithItsTarget", "res://pages.dll/sub/SEARCH.HTM?q=cats&go=Go", kForm, "side"},
        NavigationCase{"SubmitButtonWithAnotherValue", "res://pages.dll/sub/SEARCH.HTM?q=cats&go=Stop", kForm,
                       std::nullopt},
        NavigationCase{"ActionOfNoForm", "app:DisplayOptions?tray=on", kForm, std::nullopt}),
    [](const testing::TestParamInfo<NavigationCase>& param) { return std::string(param.param.name); });

// The headless view over pages.dll, recording what reaches BeforeNavigate and NewWindow.
class PersonViewTest : public testing_support::MachineTest {
 protected:
  // The view reads its pages from pages.dll, so the library is set before any Navigate. Every
  // address that reaches BeforeNavigate is appended to before_, which the tests read to see which
  // navigations actually ran.
  void SetUp() override {
    UsePagesLibrary();
    view_.SetBeforeNavigate([this](const std::string& url) {
      before_.push_back(url);
      return false;
    });
    // Addresses whose link target opens another window land here instead of in before_.
    view_.SetNewWindow([this](const std::string& url) { new_window_.push_back(url); });
  }
  // Undoes UsePagesLibrary so the module set in SetUp does not outlive the test.
  void TearDown() override { SetAppResourceModule(nullptr); }

  RecordingHtmlView view_;
  std::vector<std::string> before_;
  std::vector<std::string> new_window_;
};

// A refused navigation must run nothing; an accepted one is dispatched by its kind: a link with
// another window as target goes to NewWindow, an app: command to BeforeNavigate, and a page link
// changes Url().
TEST_F(PersonViewTest, APersonsNavigationRunsAsTheClickWouldWhenThePageCouldHaveProducedIt) {
  ASSERT_EQ(view_.Navigate(kLinks), NavigateResult::kLoaded);
  before_.clear();
  // Refused, so neither callback fires and the view stays on kLinks.
  EXPECT_FALSE(view_.FollowPersonNavigation("res://pages.dll/OPTIONS.HTM", PersonNavigation::kLink));
  EXPECT_TRUE(before_.empty());
  EXPECT_EQ(view_.Url(), kLinks);

  EXPECT_TRUE(view_.FollowPersonNavigation("http://www.halvex.test/support/", PersonNavigation::kLink));
  EXPECT_EQ(new_window_, std::vector<std::string>{"http://www.halvex.test/support/"}) << "its target is another window";
  EXPECT_TRUE(view_.FollowPersonNavigation("app:UserLogout", PersonNavigation::kLink));
  EXPECT_EQ(before_, std::vector<std::string>{"app:UserLogout"});
  EXPECT_TRUE(view_.FollowPersonNavigation(kNext, PersonNavigation::kLink));
  EXPECT_EQ(view_.Url(), kNext);

  ASSERT_EQ(view_.Navigate(kLogin), NavigateResult::kLoaded);
  // The owner's added option makes "kim" a value the form can now send; "root" was never added,
  // which is why the send on 284 is refused.
  ASSERT_TRUE(view_.AddOption("userSelect", "kim", "kim"));
  before_.clear();
  EXPECT_TRUE(view_.FollowPersonNavigation("app:UserLogin?user=kim&pass=typed&save=on", PersonNavigation::kForm));
  EXPECT_EQ(before_, std::vector<std::string>{"app:UserLogin?user=kim&pass=typed&save=on"});
  EXPECT_FALSE(view_.FollowPersonNavigation("app:UserLogin?user=root&pass=typed", PersonNavigation::kForm));
}

TEST_F(PersonViewTest, APersonTypesChoosesAndTicksOnlyWhereAPersonCould) {
  ASSERT_EQ(view_.Navigate(kLogin), NavigateResult::kLoaded);
  ASSERT_TRUE(view_.AddOption("userSelect", "kim", "kim"));
  ASSERT_TRUE(view_.AddOption("userSelect", "lee", "lee"));
  // Text goes only into a field a person could type into, and a select accepts only one of its
  // offered options.
  EXPECT_TRUE(view_.TakePersonValue("passBox", "secret"));
  EXPECT_EQ(view_.GetValue("passBox"), "secret");
  EXPECT_TRUE(view_.TakePersonValue("userSelect", "lee"));
  EXPECT_EQ(view_.GetValue("userSelect"), "lee");
  EXPECT_FALSE(view_.TakePersonValue("userSelect", "root")) << "no such option";
  EXPECT_FALSE(view_.TakePersonValue("save", "yes")) << "a check box's value is not typed";
  EXPECT_FALSE(view_.TakePersonValue("login", "Go")) << "nor a button's";
  EXPECT_FALSE(view_.TakePersonValue("missing", "x"));
  // Ticking goes through TakePersonCheck, never through a typed value.
  EXPECT_TRUE(view_.TakePersonCheck("save", true));
  EXPECT_TRUE(view_.Element("save")->checked);

  ASSERT_EQ(view_.Navigate(kOptions), NavigateResult::kLoaded);
  // A disabled box cannot be ticked, and a radio can be set but never cleared by a click.
  EXPECT_FALSE(view_.TakePersonCheck("Locked", true)) << "disabled";
  EXPECT_TRUE(view_.TakePersonCheck("auto", true));
  EXPECT_FALSE(view_.TakePersonCheck("auto", false)) << "a click never clears a radio";
  EXPECT_FALSE(view_.TakePersonCheck("note", true)) << "a text box has no tick";
}

TEST_F(PersonViewTest, TheRecordingViewKeepsItsOwnersEditsOfThePageShown) {
  ASSERT_EQ(view_.Navigate(kLogin), NavigateResult::kLoaded);
  // load() counts pages shown, so it tells a reload of the same address apart from the page
  // already there.
  const std::uint64_t first = view_.load();
  ASSERT_TRUE(view_.AddOption("userSelect", "kim", "kim"));
  ASSERT_TRUE(view_.SetValue("passBox", "never-sent"));
  // The label click and the explicit uncheck are both kept, in call order, as separate edits.
  ASSERT_TRUE(view_.Click("saveLabel"));
  ASSERT_TRUE(view_.SetChecked("save", false));
  EXPECT_FALSE(view_.SetValue("missing", "x"));
  // The person's own actions are theirs already.
  ASSERT_TRUE(view_.TakePersonValue("userSelect", "kim"));
  ASSERT_TRUE(view_.TakePersonCheck("save", true));

  // The order follows the calls above; the password SetValue and the failed SetValue are absent.
  const std::vector<PageEdit> expected{{PageEdit::Kind::kOption, "userSelect", "kim", "kim"},
                                       {PageEdit::Kind::kClick, "saveLabel"},
                                       {PageEdit::Kind::kCheck, "save", "", "", false}};
  EXPECT_EQ(view_.edits(), expected) << "no password value, nothing that failed, nothing of the person";

  // A click that submits shows another page (here none: the command is cancelled) and is not kept.
  ASSERT_TRUE(view_.Click("login"));
  EXPECT_EQ(view_.edits(), expected);

  // Any new load starts with an empty edit list, even at the same address.
  ASSERT_EQ(view_.Navigate(kLogin), NavigateResult::kLoaded);
  EXPECT_GT(view_.load(), first) << "the same address loaded again is a new page";
  EXPECT_TRUE(view_.edits().empty());
}

}  // namespace
}  // namespace framework
