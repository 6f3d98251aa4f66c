#pragma once
// The document model of the headless HTML view: a page parsed with gumbo (which follows the HTML
// parsing rules, so broken markup gives the tree a browser would build) into elements with their
// tag, attributes, children and text, plus the live state of the form controls (a text box's
// value, a check box's tick, a select's chosen options) that clicks and typing change.
//
// Elements are owned by their parent and the root by the document; an element stays at the same
// address for the document's lifetime, so pointers handed out stay valid until the document is
// destroyed. Not thread-safe: a document belongs to the thread of the view that loaded it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace framework {

class HtmlElement {
 public:
  // A child is a run of text or an element, in document order.
  using Child = std::variant<std::string, std::unique_ptr<HtmlElement>>;
  using Attributes = std::vector<std::pair<std::string, std::string>>;

  // `tag` and the attribute names in lower case, as the parser gives them.
  HtmlElement(std::string tag, Attributes attributes);
  HtmlElement(const HtmlElement&) = delete;
  HtmlElement& operator=(const HtmlElement&) = delete;
  ~HtmlElement();

  const std::string& tag() const { return tag_; }
  const Attributes& attributes() const { return attributes_; }
  std::optional<std::string_view> Attribute(std::string_view name) const;
  bool HasAttribute(std::string_view name) const { return Attribute(name).has_value(); }
  void SetAttribute(std::string_view name, std::string value);
  // The id attribute, "" when there is none.
  std::string_view id() const { return Attribute("id").value_or(""); }

  HtmlElement* parent() const { return parent_; }
  const std::vector<Child>& children() const { return children_; }
  HtmlElement& AppendElement(std::unique_ptr<HtmlElement> child);
  void AppendText(std::string text);
  // Every element below this one, in document order.
  std::vector<HtmlElement*> Descendants() const;
  // The text of this element and everything below it, as written.
  std::string Text() const;

  // -- Form controls (input, button, select, textarea) and options --

  // The control's kind as a browser names it: an input's type attribute in lower case ("text"
  // when missing or unknown); "submit", "reset" or "button" for a button element; "select-one" or
  // "select-multiple"; "textarea". "" for any other element.
  std::string Type() const;
  // The form the control belongs to: the nearest enclosing form element.
  HtmlElement* Form() const;
  // A disabled attribute on the element, or on an enclosing fieldset (except within that
  // fieldset's first legend). Disabled controls neither react to clicks nor submit.
  bool Disabled() const;

  // The value as the page's scripts would read it: a text box's current text; a check box's or
  // radio's value attribute ("on" without one); a button's value attribute; a select's first
  // chosen option's value ("" when none); an option's value attribute, else its text with blanks
  // collapsed.
  std::string Value() const;
  // Sets what Value() reads: the text of a text box or textarea (line breaks dropped for
  // single-line boxes, as a browser does); the value attribute of a check box, radio, button or
  // option; for a select, chooses the first option with that value (none when no option has it).
  void SetValue(std::string value);

  // Check boxes and radios. Ticking a radio clears the others of its group: the radios with the
  // same non-empty name in the same form.
  bool Checked() const { return checked_; }
  void SetChecked(bool checked);

  // Options: chosen or not. Choosing an option of a single select clears the others; a single
  // select shown as a drop-down (no size above 1) always has one option chosen when it has any
  // that is not disabled, the first by default.
  bool Selected() const { return selected_; }
  void SetSelected(bool selected);
  // A select's options (also those inside optgroups), in document order.
  std::vector<HtmlElement*> Options() const;
  // Index into Options() of the first chosen option, -1 when none.
  int SelectedIndex() const;
  // Appends <option value="value">text</option> to a select, as a page script adding an OPTION
  // element does; returns the new option.
  HtmlElement& AddOption(std::string text, std::string value);

  // For a label: the control it stands for (its "for" element, else the first control inside).
  HtmlElement* LabelledControl() const;

  // Restores every control below this element to the state its markup gives (value, checked and
  // selected attributes, a text area's text), as loading the page does; a form's reset button
  // does it for its form.
  void ResetControls();

 private:
  void TakeElementChildren(std::vector<std::unique_ptr<HtmlElement>>& into);
  const HtmlElement& Root() const;
  HtmlElement* SelectOwner() const;
  bool SingleLine() const;
  void ResetSelectedness();

  std::string tag_;
  Attributes attributes_;
  HtmlElement* parent_ = nullptr;
  std::vector<Child> children_;
  // Control state, initialised from the markup by the document.
  std::string value_;
  bool checked_ = false;
  bool selected_ = false;

};

class HtmlDocument {
 public:
  // Parses a whole page; an empty text gives the empty document of about:blank.
  explicit HtmlDocument(std::string_view html = {});

  HtmlElement& root() const { return *root_; }  // the html element
  // The first element with that id in document order, null when none.
  HtmlElement* ElementById(std::string_view id) const;
  // Elements with the tag (lower case), in document order.
  std::vector<HtmlElement*> ElementsByTag(std::string_view tag) const;
  std::vector<HtmlElement*> Forms() const { return ElementsByTag("form"); }
  // The title element's text with blanks collapsed; "" when there is none.
  std::string Title() const;

 private:
  std::vector<HtmlElement*> Elements() const;  // the root and every element below it

  std::unique_ptr<HtmlElement> root_;
};

// Runs of blanks (space, tab, line breaks) collapsed to one space and trimmed at both ends.
std::string CollapseBlanks(std::string_view text);

}  // namespace framework
