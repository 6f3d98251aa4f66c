#pragma once
// Form submission as a browser makes it: which controls are successful, how their names and
// values are encoded (application/x-www-form-urlencoded) and which address the submission goes to.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/html/html_document.h"

namespace framework {

struct FormEntry {
  std::string name;
  std::string value;

  bool operator==(const FormEntry&) const = default;
};

// The successful controls of `form` in document order, each as name and value:
// - controls that are disabled, or that have no name (or an empty one), are left out;
// - check boxes and radios only when ticked, with their value ("on" without a value attribute);
// - a select gives one entry per chosen option that is not disabled;
// - buttons (submit, image, reset, plain) are left out, except `submitter`, the button that
//   submits: a submit button gives its name and value (a named one without a value attribute
//   gives "Submit", its label), an image button gives the click point "NAME.x=0", "NAME.y=0"
//   (just "x" and "y" when it has no name);
// - text boxes, passwords, hidden fields and text areas give their current value.
std::vector<FormEntry> FormEntries(const HtmlElement& form, const HtmlElement* submitter);

// Encodes entries as NAME=VALUE joined by "&": bytes A-Z a-z 0-9 "*" "-" "." "_" stay, a space
// becomes "+", every other byte becomes "%XX" (upper-case hex), and line breaks become CR LF
// first. Bytes are taken as they are (the pages are UTF-8).
std::string EncodeFormUrlencoded(const std::vector<FormEntry>& entries);

// The address that submitting `form` (by `submitter`, or null) navigates to from the page at
// `document_url`: the action (the submitter's formaction first; the page itself when empty)
// resolved against the page. GET (the default method) replaces the action's query with the
// encoded entries, keeping any fragment: "app:UserLogin" gives "app:UserLogin?user=kim&pass=x",
// and a form without successful controls "app:UserLogin?". POST gives the action alone (the
// headless view sends no request body). Nullopt when the submission goes nowhere: method
// "dialog", or an action that cannot be resolved.
std::optional<std::string> FormSubmissionUrl(const HtmlElement& form, const HtmlElement* submitter,
                                             std::string_view document_url);

}  // namespace framework
