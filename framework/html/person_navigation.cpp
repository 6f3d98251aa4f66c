/*
 * Decides whether a URL the engine reports came from a link or form on the shown page, and if so
 * returns that element's target attribute. Links match when their resolved href equals the URL
 * after scheme and host are lower-cased. Forms match when their action and method could give the
 * URL, a GET's query being decoded and checked in order against the entries the form's controls
 * could send.
 */
#include "framework/html/person_navigation.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include "framework/html/url_resolution.h"

namespace framework {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// `url` as the engine writes it: the scheme in lower case; for http(s) the host part too, and
// "/" for an empty path.
std::string Normalized(std::string_view url) {
  const std::string scheme = UrlScheme(url);
  // When UrlScheme finds no scheme, the URL is compared as written.
  if (scheme.empty()) return std::string(url);
  std::string rest(url.substr(scheme.size() + 1));
  if ((scheme == "http" || scheme == "https") && rest.starts_with("//")) {
    const std::size_t end = std::min(rest.find_first_of("/?#", 2), rest.size());
    std::string tail = rest.substr(end);
    if (!tail.starts_with("/")) tail.insert(0, "/");
    rest = "//" + Lower(std::string_view(rest).substr(2, end - 2)) + tail;
  }
  return scheme + ":" + rest;
}

bool SameAddress(std::string_view a, std::string_view b) { return Normalized(a) == Normalized(b); }

// The address without its query and fragment.
std::string_view WithoutQuery(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// application/x-www-form-urlencoded decoding: "+" is a blank, "%XX" a byte.
std::string Decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Entry {
  std::string name;
  std::string value;
};

std::vector<Entry> QueryEntries(std::string_view query) {
  std::vector<Entry> entries;
  while (!query.empty()) {
    // Empty pieces such as the middle of "a=1&&b=2" are skipped; a piece without "=" is a name
    // with an empty value.
    const std::size_t amp = std::min(query.find('&'), query.size());
    const std::string_view piece = query.substr(0, amp);
    query.remove_prefix(std::min(amp + 1, query.size()));
    if (piece.empty()) continue;
    const std::size_t equals = std::min(piece.find('='), piece.size());
    entries.push_back({Decoded(piece.substr(0, equals)), Decoded(piece.substr(std::min(equals + 1, piece.size())))});
  }
  return entries;
}

// One entry a form's control may give.
struct Candidate {
  std::string name;
  const HtmlElement* control = nullptr;
  bool free_value = false;        // whatever the person typed
  std::set<std::string> values;   // otherwise one of these
  bool repeats = false;           // a multiple select
  bool submitter = false;         // a submit or image button: at most one of them submits
  std::string group;              // a radio's group name
};

bool InDatalist(const HtmlElement& control) {
  for (const HtmlElement* up = control.parent(); up; up = up->parent())
    if (up->tag() == "datalist") return true;
  return false;
}

bool TakesTyping(const std::string& type) {
  // Types whose value is whatever was typed or picked, so any value is accepted for them.
  static const std::set<std::string> kTyped = {"text",  "password", "search", "email", "url",   "tel",
                                               "number", "textarea", "date",   "time",  "month", "week",
                                               "datetime-local", "color", "range"};
  return kTyped.contains(type);
}

std::vector<Candidate> Candidates(const HtmlElement& form) {
  std::vector<Candidate> candidates;
  for (const HtmlElement* control : form.Descendants()) {
    const std::string type = control->Type();
    // Skips non-controls, controls belonging to a nested form, disabled controls and those inside
    // a datalist.
    if (type.empty() || control->Form() != &form || control->Disabled() || InDatalist(*control)) continue;
    const std::string name(control->Attribute("name").value_or(""));
    Candidate candidate{name, control};
    // An image button gives "name.x" and "name.y" (or "x" and "y" when unnamed) with any value,
    // both counting as one submitter.
    if (type == "image") {
      const std::string prefix = name.empty() ? "" : name + ".";
      candidates.push_back({prefix + "x", control, true, {}, false, true});
      candidates.push_back({prefix + "y", control, true, {}, false, true});
      continue;
    }
    // Unnamed controls, reset buttons and plain buttons never send an entry.
    if (name.empty() || type == "reset" || type == "button") continue;
    if (type == "submit") {
      candidate.submitter = true;
      // An input submit without a value attribute sends its default label "Submit"; any other
      // submitter sends Value().
      candidate.values = {control->tag() == "input" && !control->HasAttribute("value") ? "Submit" : control->Value()};
    } else if (type == "checkbox" || type == "radio") {
      candidate.values = {control->Value()};
      if (type == "radio") candidate.group = name;
    } else if (control->tag() == "select") {
      for (const HtmlElement* option : control->Options())
        if (!option->Disabled()) candidate.values.insert(option->Value());
      candidate.repeats = type == "select-multiple";
    } else if (type == "hidden") {
      candidate.values = {control->Value()};
    } else {
      candidate.free_value = TakesTyping(type);
      if (!candidate.free_value) candidate.values = {control->Value()};
    }
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

// Whether `entries` is what submitting `form` could send: each entry taken by a later candidate
// than the one before (a multiple select may take several in a row).
bool FormCouldSend(const HtmlElement& form, const std::vector<Entry>& entries) {
  const std::vector<Candidate> candidates = Candidates(form);
  std::size_t next = 0;
  const HtmlElement* submitter = nullptr;
  std::set<std::string> radio_groups;
  const Candidate* last = nullptr;
  for (const Entry& entry : entries) {
    auto accepts = [&entry](const Candidate& candidate) {
      return candidate.name == entry.name && (candidate.free_value || candidate.values.contains(entry.value));
    };
    // Further entries of the same multiple select stay on it without advancing.
    if (last && last->repeats && accepts(*last)) continue;
    std::size_t at = next;
    while (at < candidates.size() && !accepts(candidates[at])) ++at;
    if (at == candidates.size()) return false;
    const Candidate& found = candidates[at];
    if (found.submitter) {
      // Two different submit buttons cannot both appear; an image's x and y share one control, so
      // they pass.
      if (submitter && submitter != found.control) return false;
      submitter = found.control;
    }
    // A second entry for the same radio group fails, as only one radio of a group is ticked.
    if (!found.group.empty() && !radio_groups.insert(found.group).second) return false;
    last = &found;
    next = at + 1;
  }
  return true;
}

// The address a form submits to and its method, as form_submission.h computes them.
struct FormAction {
  std::string url;
  bool post = false;
};

std::optional<FormAction> ActionOf(const HtmlElement& form, std::string_view page_url) {
  const std::string method(form.Attribute("method").value_or(""));
  // A method of "dialog" never navigates, so it matches no URL.
  if (strcasecmp(method.c_str(), "dialog") == 0) return std::nullopt;
  const std::string_view action_text = form.Attribute("action").value_or("");
  std::optional<std::string> action = action_text.empty() ? std::string(page_url) : ResolveUrl(page_url, action_text);
  if (!action) return std::nullopt;
  return FormAction{*action, strcasecmp(method.c_str(), "post") == 0};
}

bool FormProduces(const HtmlElement& form, std::string_view page_url, std::string_view url) {
  const std::optional<FormAction> action = ActionOf(form, page_url);
  if (!action) return false;
  // A POST's body is not in the URL, so the address alone must match, query included.
  if (action->post) return SameAddress(action->url, url);
  const std::size_t question = url.find('?');
  // A GET replaces the action's query with the form's: the URL must have a "?" and match the
  // action up to it.
  if (question == std::string_view::npos || !SameAddress(WithoutQuery(action->url), url.substr(0, question)))
    return false;
  std::string_view query = url.substr(question + 1);
  query = query.substr(0, query.find('#'));
  return FormCouldSend(form, QueryEntries(query));
}

}  // namespace

std::optional<std::string> PersonNavigationTarget(const HtmlDocument& document, std::string_view page_url,
                                                  std::string_view url, PersonNavigation how) {
  if (how == PersonNavigation::kLink) {
    // Links are tried a elements first, then area, each in document order; the first whose href
    // resolves to the URL gives the target, "" when it has none.
    for (const char* tag : {"a", "area"}) {
      for (const HtmlElement* link : document.ElementsByTag(tag)) {
        const auto href = link->Attribute("href");
        if (!href) continue;
        const std::optional<std::string> resolved = ResolveUrl(page_url, *href);
        if (resolved && SameAddress(*resolved, url)) return std::string(link->Attribute("target").value_or(""));
      }
    }
    return std::nullopt;
  }
  // Otherwise the URL is checked against each form in document order, and the first that could
  // produce it gives the target.
  for (const HtmlElement* form : document.Forms())
    if (FormProduces(*form, page_url, url)) return std::string(form->Attribute("target").value_or(""));
  return std::nullopt;
}

}  // namespace framework
