/*
 * Checks how HtmlDocument turns markup into a tree of HtmlElement and how those elements behave as
 * form controls. Parsing lowercases tag and attribute names, decodes entities, collapses
 * whitespace in the title and places loose content under an implied html and body. A 20000-level
 * nesting is built, walked and destroyed on a 256 KB stack. The control tests read types, values
 * and checked state as the markup sets them, then change them through the element's setters and
 * check the rules that tie elements together: radio groups, select choices, fieldset disabling,
 * form reset and labels.
 */
#include "framework/html/html_document.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

namespace framework {
namespace {

// Throws instead of returning null, so a missing id fails the test with its name rather than
// dereferencing null.
HtmlElement& ById(const HtmlDocument& document, std::string_view id) {
  HtmlElement* element = document.ElementById(id);
  if (!element) throw std::runtime_error("no element " + std::string(id));
  return *element;
}

TEST(HtmlDocumentTest, ParsesElementsAttributesAndText) {
  // Tag and attribute names in capitals, unquoted values, an entity, and no html or body tags in
  // the source.
  HtmlDocument document(
      "<title> Two\n words </title><P ID=a Class=x>Hello <b>bold</b> &amp; more</P>"
      "<custom-tag id=c></custom-tag>");
  HtmlElement& paragraph = ById(document, "a");
  EXPECT_EQ(paragraph.tag(), "p");
  EXPECT_EQ(paragraph.Attribute("class"), "x");
  // Text joins the descendants' text in order: "Hello " + "bold" + " & more", with the entity
  // decoded.
  EXPECT_EQ(paragraph.Text(), "Hello bold & more");
  // The paragraph's parent is a body element the source never wrote.
  EXPECT_EQ(paragraph.parent()->tag(), "body");
  EXPECT_EQ(ById(document, "c").tag(), "custom-tag");
  EXPECT_EQ(document.Title(), "Two words");
  EXPECT_EQ(document.root().tag(), "html");
  EXPECT_EQ(document.ElementById("missing"), nullptr);
  // A document built from an empty string has an empty title.
  EXPECT_EQ(HtmlDocument("").Title(), "");
}

// Runs `work` on a thread with a small stack, as a page's view thread may have: a walk that
// recurses once per level of nesting overflows it.
void OnSmallStack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create takes.
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  // The const_cast only fits the void* parameter; run reads the function through a const pointer.
  // Because this helper returns void, the ASSERT leaves only the helper.
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
  // Joining before returning keeps `work` and everything it captures alive while the thread runs.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST(HtmlDocumentTest, DeeplyNestedPageIsBuiltWalkedAndFreed) {
  // No div is ever closed, so each one nests inside the one before.
  constexpr int kDepth = 20000;
  std::string page;
  for (int i = 0; i < kDepth; ++i) page += "<div>";
  page += "<input id=deep value=v>core";
  std::size_t divs = 0;
  std::string text, value, form_of_deep;
  // The document is local to the lambda, so building, walking and destroying it all happen on the
  // small stack.
  OnSmallStack([&] {
    HtmlDocument document(page);
    divs = document.ElementsByTag("div").size();
    text = document.root().Text();
    value = ById(document, "deep").Value();
  });
  // Every one of the 20000 divs survives as an element.
  EXPECT_EQ(divs, std::size_t(kDepth));
  EXPECT_EQ(text, "core");
  EXPECT_EQ(value, "v");
}

TEST(HtmlDocumentTest, ControlsStartFromTheirMarkup) {
  struct Case {
    const char* markup;
    const char* id;
    const char* type;
    const char* value;
    bool checked;
  };
  // Types are lowercased, and an unknown type falls back to text. A checkbox without a value
  // reports "on". A file input never takes a value from markup. A button defaults to submit, and a
  // reset button has an empty value. An option without a value attribute contributes its text with
  // whitespace collapsed, "  first\n one " giving "first one", while a value attribute takes
  // precedence over the text. A non-control has an empty type.
  const Case cases[] = {
      {"<input id=t value='a b'>", "t", "text", "a b", false},
      {"<input id=t type=PASSWORD value=x>", "t", "password", "x", false},
      {"<input id=t type=bogus>", "t", "text", "", false},
      {"<input id=t type=checkbox checked>", "t", "checkbox", "on", true},
      {"<input id=t type=checkbox value=yes>", "t", "checkbox", "yes", false},
      {"<input id=t type=file value=secret.txt>", "t", "file", "", false},
      {"<textarea id=t>line one\nline two</textarea>", "t", "textarea", "line one\nline two", false},
      {"<button id=t value=go>Go</button>", "t", "submit", "go", false},
      {"<button id=t type=RESET>Go</button>", "t", "reset", "", false},
      {"<select id=t><option>  first\n one </option><option>second</option></select>", "t",
       "select-one", "first one", false},
      {"<select id=t><option>a<option selected value=b>B</select>", "t", "select-one", "b", false},
      // Two chosen in a single select: the last one wins.
      {"<select id=t><option selected>a<option selected>b<option>c</select>", "t", "select-one",
       "b", false},
      // A disabled first option is passed over for the default choice.
      {"<select id=t><option disabled>a<option>b</select>", "t", "select-one", "b", false},
      // A list box (size above 1) and a multiple select have no default choice.
      {"<select id=t size=3><option>a<option>b</select>", "t", "select-one", "", false},
      {"<select id=t multiple><option>a<option>b</select>", "t", "select-multiple", "", false},
      {"<select id=t></select>", "t", "select-one", "", false},
      {"<p id=t>text</p>", "t", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    HtmlDocument document(c.markup);
    HtmlElement& element = ById(document, c.id);
    // Type, value and checked state are read as the markup alone sets them.
    EXPECT_EQ(element.Type(), c.type);
    EXPECT_EQ(element.Value(), c.value);
    EXPECT_EQ(element.Checked(), c.checked);
  }
}

TEST(HtmlDocumentTest, RadiosOfAGroupExcludeEachOther) {
  HtmlDocument document(
      "<form><input type=radio name=r id=a checked><input type=radio name=r id=b checked>"
      "<input type=radio name=other id=c checked><input type=radio id=n1 checked>"
      "<input type=radio id=n2 checked></form>"
      "<form><input type=radio name=r id=d checked></form>");
  // The later of two ticked radios in the markup wins; other names, nameless radios and other
  // forms are groups of their own.
  EXPECT_FALSE(ById(document, "a").Checked());
  // Radios b and d share a name but sit in different forms, so both stay ticked.
  EXPECT_TRUE(ById(document, "b").Checked());
  EXPECT_TRUE(ById(document, "c").Checked());
  EXPECT_TRUE(ById(document, "n1").Checked());
  EXPECT_TRUE(ById(document, "n2").Checked());
  EXPECT_TRUE(ById(document, "d").Checked());

  // Ticking a unticks b, its only partner with the same name in the same form, and leaves the rest
  // alone.
  ById(document, "a").SetChecked(true);
  EXPECT_TRUE(ById(document, "a").Checked());
  EXPECT_FALSE(ById(document, "b").Checked());
  EXPECT_TRUE(ById(document, "c").Checked());
  EXPECT_TRUE(ById(document, "d").Checked());
}

TEST(HtmlDocumentTest, SelectChoiceFollowsTheBrowserRules) {
  HtmlDocument document("<select id=s></select><select id=m multiple></select>");
  HtmlElement& select = ById(document, "s");
  // The first option added to an empty drop-down becomes its choice at once.
  select.AddOption("Kim", "kim");
  EXPECT_EQ(select.SelectedIndex(), 0);
  select.AddOption("Lee Ann", "lee");
  EXPECT_EQ(select.Value(), "kim");  // the first stays chosen
  ASSERT_EQ(select.Options().size(), 2u);
  EXPECT_EQ(select.Options()[1]->Text(), "Lee Ann");

  select.SetValue("lee");
  EXPECT_EQ(select.SelectedIndex(), 1);
  // A value no option has clears the choice: index -1 and an empty value.
  select.SetValue("nobody");
  EXPECT_EQ(select.SelectedIndex(), -1);
  EXPECT_EQ(select.Value(), "");

  // Selecting an option directly makes it the select's choice.
  select.Options()[1]->SetSelected(true);
  EXPECT_EQ(select.Value(), "lee");
  // Clearing the only choice of a drop-down falls back to the first option.
  select.Options()[1]->SetSelected(false);
  EXPECT_EQ(select.SelectedIndex(), 0);

  HtmlElement& multiple = ById(document, "m");
  multiple.AddOption("a", "a");
  multiple.AddOption("b", "b");
  // A multiple select starts with no choice.
  EXPECT_EQ(multiple.SelectedIndex(), -1);
  multiple.Options()[0]->SetSelected(true);
  multiple.Options()[1]->SetSelected(true);
  // Selecting a second option in a multiple select keeps the first one selected.
  EXPECT_TRUE(multiple.Options()[0]->Selected());
}

TEST(HtmlDocumentTest, SetValueKeepsOneLineBoxesToOneLine) {
  HtmlDocument document("<input id=t><textarea id=a></textarea><input type=checkbox id=c>");
  // A one-line box drops both CR and LF, so "two\r\nlines" becomes "twolines"; a textarea keeps
  // them.
  ById(document, "t").SetValue("two\r\nlines");
  EXPECT_EQ(ById(document, "t").Value(), "twolines");
  ById(document, "a").SetValue("two\nlines");
  EXPECT_EQ(ById(document, "a").Value(), "two\nlines");
  // On a checkbox, SetValue also writes the value attribute.
  ById(document, "c").SetValue("yes");
  EXPECT_EQ(ById(document, "c").Value(), "yes");
  EXPECT_EQ(ById(document, "c").Attribute("value"), "yes");
}

TEST(HtmlDocumentTest, DisabledComesFromTheControlOrItsFieldset) {
  HtmlDocument document(
      "<form><input id=plain><input id=own disabled>"
      "<fieldset disabled><legend><input id=legend></legend><input id=inside>"
      "<legend><input id=second_legend></legend></fieldset>"
      "<select><optgroup disabled><option id=grouped>a</optgroup></select>"
      "<p id=para disabled></p></form>");
  // Only the first legend of a disabled fieldset escapes it, a disabled optgroup disables its
  // options, and the disabled attribute on a p has no effect.
  const std::pair<const char*, bool> cases[] = {
      {"plain", false}, {"own", true},    {"legend", false},   {"inside", true},
      {"second_legend", true}, {"grouped", true}, {"para", false},
  };
  for (auto [id, disabled] : cases) EXPECT_EQ(ById(document, id).Disabled(), disabled) << id;
}

TEST(HtmlDocumentTest, ResetRestoresTheMarkupState) {
  HtmlDocument document(
      "<form id=f><input id=t value=start><input type=checkbox id=c checked>"
      "<select id=s><option>a<option selected>b</select></form>");
  ById(document, "t").SetValue("typed");
  ById(document, "c").SetChecked(false);
  ById(document, "s").SetValue("a");
  // Resetting the form restores the text value, the tick and the select choice that the markup
  // gave.
  ById(document, "f").ResetControls();
  EXPECT_EQ(ById(document, "t").Value(), "start");
  EXPECT_TRUE(ById(document, "c").Checked());
  EXPECT_EQ(ById(document, "s").Value(), "b");
}

TEST(HtmlDocumentTest, LabelsFindTheirControl) {
  HtmlDocument document(
      "<label id=by_for for=box>Box</label><input type=checkbox id=box>"
      "<label id=around>Around <input id=inner></label>"
      "<label id=to_hidden for=h></label><input type=hidden id=h>"
      "<label id=to_nothing for=missing></label>");
  // A for attribute finds its control by id, and a label without one finds the control inside it;
  // a hidden input or a missing id yields nullptr.
  EXPECT_EQ(ById(document, "by_for").LabelledControl(), document.ElementById("box"));
  EXPECT_EQ(ById(document, "around").LabelledControl(), document.ElementById("inner"));
  EXPECT_EQ(ById(document, "to_hidden").LabelledControl(), nullptr);
  EXPECT_EQ(ById(document, "to_nothing").LabelledControl(), nullptr);
}

}  // namespace
}  // namespace framework
