/*
 * Builds the framework's own element tree from HTML with gumbo and implements HtmlElement's
 * form-control behaviour on it. HtmlDocument parses the page, copies gumbo's tree into HtmlElement
 * nodes with Build, flattens gumbo's tree and frees it. It then resets every control so values,
 * check marks and selected options start from their attributes. Tree walks keep explicit stacks so
 * that nesting depth never grows the call stack: Build, VisitBelow, the destructor and
 * FlattenForDestruction all do this. Elements hold their mutable state in value_, checked_ and
 * selected_, and the value, check and select methods keep radio groups and single selects
 * consistent.
 */
#include "framework/html/html_document.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace framework {
namespace {

// The input types that Type() keeps. Any other type attribute, or none, reads as "text".
constexpr std::array<std::string_view, 22> kInputTypes = {
    "hidden", "text",     "search", "tel",   "url",   "email", "password", "date",
    "month",  "week",     "time",   "datetime-local", "number", "range",   "color",
    "checkbox", "radio",  "file",   "submit", "image", "reset", "button"};

// Types whose value is text the person types in one line; a browser drops line breaks from it.
constexpr std::array<std::string_view, 6> kSingleLineTypes = {"text", "search", "tel",
                                                              "url",  "email",  "password"};

// Where an input keeps what its value reads: its own text (kValue), or its value attribute, with
// "on" standing in for a missing one (kDefaultOn) or "" (kDefault).
enum class ValueMode { kValue, kDefault, kDefaultOn };

// Example: checkbox gives kDefaultOn, submit gives kDefault, and text, date or an unknown type
// (read as text) gives kValue.
ValueMode InputValueMode(std::string_view type) {
  if (type == "checkbox" || type == "radio") return ValueMode::kDefaultOn;
  if (type == "hidden" || type == "submit" || type == "image" || type == "reset" || type == "button")
    return ValueMode::kDefault;
  return ValueMode::kValue;
}

// The HTML blank characters, used by CollapseBlanks.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Lower-cases ASCII letters only, so bytes of UTF-8 sequences pass through unchanged.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

template <std::size_t N>
bool OneOf(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Used for single-line inputs, whose values a browser strips of CR and LF. For example, a pasted
// "a\r\nb" becomes "ab".
std::string WithoutLineBreaks(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

// Known tags take gumbo's normalized name. For an unknown tag, the original source text is trimmed
// to the bare name and lower-cased, so <My-Tag x=1> gives "my-tag".
std::string TagName(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece name = element.original_tag;
  gumbo_tag_from_original_text(&name);
  return Lower(std::string_view(name.data, name.length));
}

std::unique_ptr<HtmlElement> NewElement(const GumboNode& node) {
  const GumboElement& source = node.v.element;
  HtmlElement::Attributes attributes;
  // Attributes are copied in the order gumbo lists them.
  for (unsigned i = 0; i < source.attributes.length; ++i) {
    auto* attribute = static_cast<const GumboAttribute*>(source.attributes.data[i]);
    attributes.emplace_back(attribute->name, attribute->value);
  }
  return std::make_unique<HtmlElement>(TagName(source), std::move(attributes));
}

bool IsElement(const GumboNode& node) {
  return node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE;
}

// Our tree for gumbo's, built with a stack of its own rather than a call per level: a page may
// nest as deep as it likes.
std::unique_ptr<HtmlElement> Build(const GumboNode& root) {
  // Each Level records which gumbo child to visit next. After finishing a child, the loop resumes
  // its parent where it left off.
  auto built = NewElement(root);
  struct Level {
    const GumboNode* node;
    HtmlElement* element;
    unsigned next_child;
  };
  std::vector<Level> open{{&root, built.get(), 0}};
  while (!open.empty()) {
    // `level` is a reference into `open`. It is used only before the push_back below, which may
    // reallocate the vector and invalidate it.
    Level& level = open.back();
    const GumboVector& children = level.node->v.element.children;
    if (level.next_child == children.length) {
      open.pop_back();
      continue;
    }
    auto* child = static_cast<const GumboNode*>(children.data[level.next_child++]);
    switch (child->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        HtmlElement& added = level.element->AppendElement(NewElement(*child));
        open.push_back({child, &added, 0});
        break;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        // Text, whitespace and CDATA become text children. Comments and other node kinds are
        // dropped.
        level.element->AppendText(child->v.text.text);
        break;
      default:
        break;
    }
  }
  return built;
}

// gumbo frees its tree with a call per level. Moving every node up to the document first leaves it
// a tree two levels deep to free, whatever the page's nesting.
void FlattenForDestruction(GumboOutput& output, const GumboOptions& options) {
  // `top` is the document node's child list. Every node below it is collected depth-first into
  // `nodes`.
  GumboVector& top = output.document->v.document.children;
  std::vector<GumboNode*> nodes;
  std::vector<GumboNode*> pending(reinterpret_cast<GumboNode**>(top.data),
                                  reinterpret_cast<GumboNode**>(top.data) + top.length);
  while (!pending.empty()) {
    GumboNode* node = pending.back();
    pending.pop_back();
    nodes.push_back(node);
    // Only element and template nodes have children to detach.
    if (!IsElement(*node)) continue;
    GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) pending.push_back(static_cast<GumboNode*>(children.data[i]));
    children.length = 0;  // its array is still freed with the node
  }
  // The flat list becomes the document's only children. At least one slot is allocated so the
  // allocator is never asked for zero bytes. The old child array is freed through the same
  // allocator that gumbo used.
  void* flat = options.allocator(options.userdata, std::max<std::size_t>(nodes.size(), 1) * sizeof(void*));
  std::copy(nodes.begin(), nodes.end(), static_cast<void**>(flat));
  options.deallocator(options.userdata, top.data);
  top.data = static_cast<void**>(flat);
  top.length = top.capacity = static_cast<unsigned>(nodes.size());
}

// Calls visit(child) for every child below `element`, in document order, with a stack of its own.
template <typename Visit>
void VisitBelow(const HtmlElement& element, Visit visit) {
  // Each stack entry holds a child list and the index of the next child to visit. This gives a
  // pre-order walk: a parent is visited before its children, and its children before its later
  // siblings.
  std::vector<std::pair<const std::vector<HtmlElement::Child>*, std::size_t>> open{{&element.children(), 0}};
  while (!open.empty()) {
    auto& [children, next] = open.back();
    if (next == children->size()) {
      open.pop_back();
      continue;
    }
    const HtmlElement::Child& child = (*children)[next++];
    visit(child);
    // The child's list is pushed after `visit` runs. The structured binding into open.back() is
    // not used after the push, which may reallocate.
    if (auto* below = std::get_if<std::unique_ptr<HtmlElement>>(&child)) open.push_back({&(*below)->children(), 0});
  }
}

// Elements a label can point at; a hidden input cannot be labelled.
bool IsLabelable(const HtmlElement& element) {
  const std::string& tag = element.tag();
  if (tag == "input") return element.Type() != "hidden";
  return tag == "button" || tag == "select" || tag == "textarea" || tag == "meter" ||
         tag == "output" || tag == "progress";
}

// Controls that an ancestor fieldset can make disabled.
bool IsListedControl(const std::string& tag) {
  return tag == "input" || tag == "button" || tag == "select" || tag == "textarea";
}

// Whether `element` lies inside the first legend child of `fieldset`, which a disabled fieldset
// leaves enabled.
bool InFirstLegend(const HtmlElement& element, const HtmlElement& fieldset) {
  // Only the first legend child counts. The loop returns at that legend whether or not the element
  // lies inside it.
  for (const HtmlElement::Child& child : fieldset.children()) {
    auto* slot = std::get_if<std::unique_ptr<HtmlElement>>(&child);
    if (!slot || (*slot)->tag() != "legend") continue;
    for (const HtmlElement* up = &element; up; up = up->parent())
      if (up == slot->get()) return true;
    return false;
  }
  return false;
}

}  // namespace

// Runs of blanks become one space, and leading and trailing blanks are dropped: "  a \n b " gives
// "a b". pending_blank stays false while out is empty and is never flushed at the end.
std::string CollapseBlanks(std::string_view text) {
  std::string out;
  bool pending_blank = false;
  for (char c : text) {
    if (IsBlank(c)) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out += c;
  }
  return out;
}

HtmlElement::HtmlElement(std::string tag, Attributes attributes)
    : tag_(std::move(tag)), attributes_(std::move(attributes)) {}

// A linear search in attribute order; the first attribute with exactly that name wins.
std::optional<std::string_view> HtmlElement::Attribute(std::string_view name) const {
  for (const auto& [key, value] : attributes_)
    if (key == name) return value;
  return std::nullopt;
}

// Replaces the first attribute of that name in place, keeping its position, or appends a new one.
void HtmlElement::SetAttribute(std::string_view name, std::string value) {
  for (auto& [key, old] : attributes_)
    if (key == name) {
      old = std::move(value);
      return;
    }
  attributes_.emplace_back(std::string(name), std::move(value));
}

// The parent is set before the child is moved in. The returned reference points at the heap
// element, so later growth of children_ does not move it.
HtmlElement& HtmlElement::AppendElement(std::unique_ptr<HtmlElement> child) {
  child->parent_ = this;
  HtmlElement& added = *child;
  children_.emplace_back(std::move(child));
  return added;
}

void HtmlElement::AppendText(std::string text) { children_.emplace_back(std::move(text)); }

HtmlElement::~HtmlElement() {
  // Frees the elements below one at a time rather than a call per level of nesting.
  std::vector<std::unique_ptr<HtmlElement>> doomed;
  // Each popped element hands its own children to `doomed` before it is destroyed. Its destructor
  // therefore finds none, and destruction never recurses more than one level.
  TakeElementChildren(doomed);
  while (!doomed.empty()) {
    std::unique_ptr<HtmlElement> element = std::move(doomed.back());
    doomed.pop_back();
    element->TakeElementChildren(doomed);
  }
}

void HtmlElement::TakeElementChildren(std::vector<std::unique_ptr<HtmlElement>>& into) {
  for (Child& child : children_)
    if (auto* element = std::get_if<std::unique_ptr<HtmlElement>>(&child)) into.push_back(std::move(*element));
  // Text runs are discarded along with the emptied slots.
  children_.clear();
}

// All elements below this one in document order, not including itself.
std::vector<HtmlElement*> HtmlElement::Descendants() const {
  std::vector<HtmlElement*> found;
  VisitBelow(*this, [&](const Child& child) {
    if (auto* element = std::get_if<std::unique_ptr<HtmlElement>>(&child)) found.push_back(element->get());
  });
  return found;
}

// Concatenates every text run below this element, in document order, without collapsing blanks.
std::string HtmlElement::Text() const {
  std::string text;
  VisitBelow(*this, [&](const Child& child) {
    if (auto* run = std::get_if<std::string>(&child)) text += *run;
  });
  return text;
}

// Example: <input type="DATE"> gives "date", <input type="foo"> gives "text" and <button> gives
// "submit". A non-control such as <div> gives "", which callers use to tell controls apart.
std::string HtmlElement::Type() const {
  if (tag_ == "input") {
    std::string type = Lower(Attribute("type").value_or(""));
    return OneOf(type, kInputTypes) ? type : "text";
  }
  if (tag_ == "button") {
    std::string type = Lower(Attribute("type").value_or(""));
    return type == "reset" || type == "button" ? type : "submit";
  }
  if (tag_ == "select") return HasAttribute("multiple") ? "select-multiple" : "select-one";
  if (tag_ == "textarea") return "textarea";
  return "";
}

// The nearest form ancestor; a form attribute on the element is not consulted.
HtmlElement* HtmlElement::Form() const {
  for (HtmlElement* up = parent_; up; up = up->parent_)
    if (up->tag_ == "form") return up;
  return nullptr;
}

// An option is disabled by its own attribute or by its optgroup's. A listed control is disabled by
// its own attribute or by any ancestor <fieldset disabled>, unless it sits in that fieldset's
// first legend. Other elements are never disabled.
bool HtmlElement::Disabled() const {
  if (HasAttribute("disabled") &&
      (IsListedControl(tag_) || tag_ == "option" || tag_ == "optgroup" || tag_ == "fieldset"))
    return true;
  if (tag_ == "option") return parent_ && parent_->tag_ == "optgroup" && parent_->Disabled();
  if (!IsListedControl(tag_)) return false;
  for (const HtmlElement* up = parent_; up; up = up->parent_)
    if (up->tag_ == "fieldset" && up->HasAttribute("disabled") && !InFirstLegend(*this, *up))
      return true;
  return false;
}

bool HtmlElement::SingleLine() const { return tag_ == "input" && OneOf(Type(), kSingleLineTypes); }

// Example: a select reads the value of its first selected option, or "" when none is selected. An
// option without a value attribute reads its text with blanks collapsed, and a checkbox without a
// value attribute reads "on".
std::string HtmlElement::Value() const {
  if (tag_ == "textarea") return value_;
  if (tag_ == "select") {
    for (const HtmlElement* option : Options())
      if (option->selected_) return option->Value();
    return "";
  }
  if (tag_ == "option" && !HasAttribute("value")) return CollapseBlanks(Text());
  if (tag_ == "input") {
    switch (InputValueMode(Type())) {
      case ValueMode::kValue:
        return value_;
      case ValueMode::kDefaultOn:
        return std::string(Attribute("value").value_or("on"));
      case ValueMode::kDefault:
        break;
    }
  }
  return std::string(Attribute("value").value_or(""));
}

// For a select, only the first option whose value matches is selected and every other option is
// cleared; with no match, none is selected. Inputs in kValue mode keep typed text, with line
// breaks stripped for single-line types. Other inputs and other elements store the value in their
// value attribute.
void HtmlElement::SetValue(std::string value) {
  if (tag_ == "textarea") {
    value_ = std::move(value);
  } else if (tag_ == "select") {
    bool found = false;
    for (HtmlElement* option : Options()) {
      option->selected_ = !found && option->Value() == value;
      found = found || option->selected_;
    }
  } else if (tag_ == "input" && InputValueMode(Type()) == ValueMode::kValue) {
    value_ = SingleLine() ? WithoutLineBreaks(std::move(value)) : std::move(value);
  } else {
    SetAttribute("value", std::move(value));
  }
}

const HtmlElement& HtmlElement::Root() const {
  const HtmlElement* root = this;
  while (root->parent_) root = root->parent_;
  return *root;
}

// Ticking a named radio clears every other radio in the same tree with the same name and the same
// form owner. Two radios with no form also count as having the same owner. An unnamed radio clears
// nothing.
void HtmlElement::SetChecked(bool checked) {
  checked_ = checked;
  if (!checked || Type() != "radio") return;
  const std::string_view name = Attribute("name").value_or("");
  if (name.empty()) return;
  HtmlElement* form = Form();
  for (HtmlElement* other : Root().Descendants())
    if (other != this && other->tag_ == "input" && other->Type() == "radio" &&
        other->Attribute("name") == name && other->Form() == form)
      other->checked_ = false;
}

// An option belongs to a select when it is the select's child or sits in an optgroup that is.
HtmlElement* HtmlElement::SelectOwner() const {
  if (!parent_) return nullptr;
  if (parent_->tag_ == "select") return parent_;
  if (parent_->tag_ == "optgroup" && parent_->parent_ && parent_->parent_->tag_ == "select")
    return parent_->parent_;
  return nullptr;
}

// For a single select, selecting clears the other options, and ResetSelectedness then handles the
// case where none is left selected. Multiple selects take the change as it is.
void HtmlElement::SetSelected(bool selected) {
  selected_ = selected;
  HtmlElement* select = SelectOwner();
  if (!select || select->Type() != "select-one") return;
  if (selected)
    for (HtmlElement* option : select->Options())
      if (option != this) option->selected_ = false;
  select->ResetSelectedness();
}

// Only direct option children and options inside direct optgroup children count, in document
// order. Options nested deeper are not listed.
std::vector<HtmlElement*> HtmlElement::Options() const {
  std::vector<HtmlElement*> options;
  for (const Child& child : children_) {
    auto* slot = std::get_if<std::unique_ptr<HtmlElement>>(&child);
    if (!slot) continue;
    HtmlElement* element = slot->get();
    if (element->tag_ == "option") {
      options.push_back(element);
    } else if (element->tag_ == "optgroup") {
      for (const Child& grand : element->children_)
        if (auto* option = std::get_if<std::unique_ptr<HtmlElement>>(&grand);
            option && (*option)->tag_ == "option")
          options.push_back(option->get());
    }
  }
  return options;
}

// Returns -1 when no option is selected.
int HtmlElement::SelectedIndex() const {
  auto options = Options();
  for (std::size_t i = 0; i < options.size(); ++i)
    if (options[i]->selected_) return static_cast<int>(i);
  return -1;
}

// The new option is appended last. ResetSelectedness then applies the single-select rule, so a
// one-row select with nothing selected gets its first enabled option selected.
HtmlElement& HtmlElement::AddOption(std::string text, std::string value) {
  auto option = std::make_unique<HtmlElement>("option", Attributes{{"value", std::move(value)}});
  option->AppendText(std::move(text));
  HtmlElement& added = AppendElement(std::move(option));
  ResetSelectedness();
  return added;
}

// Applies to single selects only. If several options are selected, only the last keeps it. With
// none selected and a display size of 1 or less, the first enabled option is selected. Example:
// size="4" leaves none selected, while a missing size reads as 1 and a non-numeric one as 0, and
// both select.
void HtmlElement::ResetSelectedness() {
  if (Type() != "select-one") return;
  auto options = Options();
  auto last_chosen = std::find_if(options.rbegin(), options.rend(),
                                  [](const HtmlElement* option) { return option->selected_; });
  if (last_chosen != options.rend()) {
    for (HtmlElement* option : options) option->selected_ = option == *last_chosen;
    return;
  }
  const int display_size = std::atoi(std::string(Attribute("size").value_or("1")).c_str());
  if (display_size > 1) return;
  for (HtmlElement* option : options)
    if (!option->Disabled()) {
      option->selected_ = true;
      return;
    }
}

// With a for attribute, the first element in the whole tree with that id is taken, or null if it
// is not labelable. Without one, the first labelable descendant is the control.
HtmlElement* HtmlElement::LabelledControl() const {
  if (tag_ != "label") return nullptr;
  auto is_control = [](const HtmlElement* element) { return element && IsLabelable(*element); };
  if (auto target = Attribute("for")) {
    for (HtmlElement* element : Root().Descendants())
      if (element->id() == *target) return is_control(element) ? element : nullptr;
    return nullptr;
  }
  for (HtmlElement* element : Descendants())
    if (is_control(element)) return element;
  return nullptr;
}

void HtmlElement::ResetControls() {
  auto elements = Descendants();
  // First pass: each control's state is set from its own attributes, and file inputs always become
  // empty.
  for (HtmlElement* element : elements) {
    if (element->tag_ == "input") {
      std::string value(element->Attribute("value").value_or(""));
      element->value_ = element->Type() == "file"  ? ""
                        : element->SingleLine() ? WithoutLineBreaks(std::move(value))
                                                : std::move(value);
      element->checked_ = element->HasAttribute("checked");
    } else if (element->tag_ == "textarea") {
      element->value_ = element->Text();
    } else if (element->tag_ == "option") {
      element->selected_ = element->HasAttribute("selected");
    }
  }
  // As the parser inserts them: a later ticked radio clears an earlier one of its group.
  for (HtmlElement* element : elements) {
    if (element->tag_ == "input" && element->HasAttribute("checked")) element->SetChecked(true);
    // Selects are settled only after every option has taken its selected state in the first pass.
    if (element->tag_ == "select") element->ResetSelectedness();
  }
}

HtmlDocument::HtmlDocument(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  // Parse errors are not used; gumbo copies the whole stack of open elements into each one, which
  // on a deeply nested page costs memory in the square of its depth.
  options.max_errors = 0;
  // gumbo always builds a full tree, inserting html, head and body where the source lacks them, so
  // even an empty string gives a root element.
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  root_ = Build(*output->root);
  // The tree is flattened only after Build has copied it, since flattening detaches each node's
  // children.
  FlattenForDestruction(*output, options);
  gumbo_destroy_output(&options, output);

  // Controls start from their attributes, as on a freshly loaded page.
  root_->ResetControls();
}

std::vector<HtmlElement*> HtmlDocument::Elements() const {
  std::vector<HtmlElement*> elements = root_->Descendants();
  // The root itself comes first, followed by everything below it in document order.
  elements.insert(elements.begin(), root_.get());
  return elements;
}

HtmlElement* HtmlDocument::ElementById(std::string_view id) const {
  // An empty id matches nothing. Otherwise the first element in document order with that id is
  // returned.
  if (id.empty()) return nullptr;
  for (HtmlElement* element : Elements())
    if (element->id() == id) return element;
  return nullptr;
}

std::vector<HtmlElement*> HtmlDocument::ElementsByTag(std::string_view tag) const {
  std::vector<HtmlElement*> found;
  for (HtmlElement* element : Elements())
    if (element->tag() == tag) found.push_back(element);
  return found;
}

std::string HtmlDocument::Title() const {
  // Uses the first title element anywhere in the document, with its blanks collapsed, or "" when
  // there is none.
  auto titles = ElementsByTag("title");
  return titles.empty() ? "" : CollapseBlanks(titles.front()->Text());
}

}  // namespace framework
