/*
 * Turns a form into the entries a browser would submit and the address it would go to. FormEntries
 * walks the form's descendants and keeps the successful controls. EncodeFormUrlencoded joins those
 * entries into a query string through AppendEncoded, which first normalizes line breaks with
 * WithCrLf. FormSubmissionUrl reads the method and action through FormSetting and, for GET, calls
 * the other two to build the query.
 */
#include "framework/html/form_submission.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "framework/html/url_resolution.h"

namespace framework {
namespace {

// Any <button> element counts, whatever its type, as do inputs of type submit, image, reset and
// button. FormEntries drops all of these except the submitter.
bool IsButton(const HtmlElement& control) {
  const std::string type = control.Type();
  return control.tag() == "button" || type == "submit" || type == "image" || type == "reset" ||
         (control.tag() == "input" && type == "button");
}

// True when any ancestor is a datalist, whose controls are never submitted.
bool InDatalist(const HtmlElement& control) {
  for (const HtmlElement* up = control.parent(); up; up = up->parent())
    if (up->tag() == "datalist") return true;
  return false;
}

bool Unreserved(unsigned char c) {
  return std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_';
}

// Lone CR, lone LF and CR LF all become CR LF, as the form's entry list has them.
std::string WithCrLf(std::string_view text) {
  std::string out;
  // Example: "a\rb\nc\r\nd" becomes "a\r\nb\r\nc\r\nd". The extra ++i steps past the LF of an
  // existing CR LF pair, so the pair yields one break, not two.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      out += "\r\n";
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

void AppendEncoded(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Example: "x y", then a newline, then "!" gives "x+y%0D%0A%21". The newline first becomes CR
  // LF, each of those bytes is escaped, and '!' is byte 0x21.
  for (char c : WithCrLf(text)) {
    auto byte = static_cast<unsigned char>(c);
    if (Unreserved(byte)) {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
}

// The submitter's form... attribute overrides the form's own one.
std::string_view FormSetting(const HtmlElement& form, const HtmlElement* submitter,
                             std::string_view name) {
  // A submitter attribute that is present wins even when it is empty. For instance, formaction=""
  // makes the action empty, so FormSubmissionUrl falls back to the page's own address.
  if (submitter)
    if (auto value = submitter->Attribute("form" + std::string(name))) return *value;
  return form.Attribute(name).value_or("");
}

}  // namespace

std::vector<FormEntry> FormEntries(const HtmlElement& form, const HtmlElement* submitter) {
  std::vector<FormEntry> entries;
  for (const HtmlElement* control : form.Descendants()) {
    // Only controls whose nearest form ancestor is this form count, so a control inside a nested
    // form belongs to that form. Elements with no Type() are not controls.
    if (control->Type().empty() || control->Form() != &form) continue;
    if (control->Disabled() || InDatalist(*control)) continue;
    if (IsButton(*control) && control != submitter) continue;
    const std::string type = control->Type();
    if ((type == "checkbox" || type == "radio") && !control->Checked()) continue;
    const std::string name(control->Attribute("name").value_or(""));
    // An image submitter gives its click point even without a name, so it is handled before the
    // empty-name check below.
    if (type == "image") {
      const std::string prefix = name.empty() ? "" : name + ".";
      entries.push_back({prefix + "x", "0"});
      entries.push_back({prefix + "y", "0"});
      continue;
    }
    if (name.empty()) continue;
    // A multiple select can add several entries under the same name, one per selected option, in
    // option order.
    if (control->tag() == "select") {
      for (const HtmlElement* option : control->Options())
        if (option->Selected() && !option->Disabled()) entries.push_back({name, option->Value()});
    } else if (type == "submit" && control->tag() == "input" && !control->HasAttribute("value")) {
      entries.push_back({name, "Submit"});
    } else {
      entries.push_back({name, control->Value()});
    }
  }
  return entries;
}

std::string EncodeFormUrlencoded(const std::vector<FormEntry>& entries) {
  std::string encoded;
  for (const FormEntry& entry : entries) {
    // Example: {user, kim} and {a b, 1&2} give "user=kim&a+b=1%262". No entries give an empty
    // string.
    if (!encoded.empty()) encoded += '&';
    AppendEncoded(entry.name, encoded);
    encoded += '=';
    AppendEncoded(entry.value, encoded);
  }
  return encoded;
}

std::optional<std::string> FormSubmissionUrl(const HtmlElement& form, const HtmlElement* submitter,
                                             std::string_view document_url) {
  const std::string method(FormSetting(form, submitter, "method"));
  // The method is compared case-insensitively. Anything other than dialog or post, including a
  // missing method, takes the GET path below.
  if (strcasecmp(method.c_str(), "dialog") == 0) return std::nullopt;
  const std::string_view action_text = FormSetting(form, submitter, "action");
  std::optional<std::string> action =
      action_text.empty() ? std::string(document_url) : ResolveUrl(document_url, action_text);
  if (!action || strcasecmp(method.c_str(), "post") == 0) return action;

  std::string url = *action;
  std::string fragment;
  // Example: action "app:Login?old=1#top" with one entry user=kim. The fragment "#top" is set
  // aside, the query is cut at '?', and the result is "app:Login?user=kim#top".
  if (std::size_t hash = url.find('#'); hash != std::string::npos) {
    fragment = url.substr(hash);
    url.erase(hash);
  }
  // std::min keeps erase in range when there is no '?': find returns npos, min turns it into
  // size(), and nothing is cut.
  url.erase(std::min(url.find('?'), url.size()));
  return url + "?" + EncodeFormUrlencoded(FormEntries(form, submitter)) + fragment;
}

}  // namespace framework
