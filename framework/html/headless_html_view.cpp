/*
 * Drives a page as a person would. Navigate loads a res, http(s) or about address into a new
 * HtmlDocument, and the element calls look elements up by id and change their state in place.
 * Clicks go through Activate, which toggles check boxes, submits or resets forms and follows
 * links. Both submissions and links end in Follow, which checks PageMayLeadTo and then either
 * navigates this view or hands the address to the new-window callback. A loaded page's meta
 * refresh is stored in refresh_ and is only acted on by FollowPendingRefresh.
 */
#include "framework/html/headless_html_view.h"

#include <strings.h>

#include <algorithm>

#include "framework/html/form_submission.h"
#include "framework/html/res_url.h"
#include "framework/html/url_resolution.h"

namespace framework {
namespace {

// Targets that keep a navigation in this view; any other names a new window.
bool TargetsThisView(std::string_view target) {
  // Names are compared case-insensitively. "_SELF" and "" stay in this view, while "_blank" or any
  // frame name goes to the new-window callback.
  const std::string name(target);
  return name.empty() || strcasecmp(name.c_str(), "_self") == 0 ||
         strcasecmp(name.c_str(), "_top") == 0 || strcasecmp(name.c_str(), "_parent") == 0;
}

bool IsLink(const HtmlElement& element) {
  return (element.tag() == "a" || element.tag() == "area") && element.HasAttribute("href");
}

// Inputs of type button and text controls are not listed. A click on them therefore passes up to
// an ancestor that reacts, such as a label or a link, if there is one.
bool ReactsToClick(const HtmlElement& element) {
  const std::string type = element.Type();
  return IsLink(element) || element.tag() == "label" || element.tag() == "button" ||
         (element.tag() == "input" && (type == "checkbox" || type == "radio" ||
                                       type == "submit" || type == "image" || type == "reset"));
}

}  // namespace

HeadlessHtmlView::HeadlessHtmlView(std::string http_agent) : http_(std::move(http_agent)) {}

NavigateResult HeadlessHtmlView::Navigate(const std::string& url, unsigned /*flags*/) {
  // A copy: `url` may live in the page that this navigation replaces.
  const std::string address = url;
  // A BeforeNavigate callback that returns true cancels before anything changes. The app scheme is
  // likewise never loaded, leaving the current page in place.
  if (before_navigate_ && before_navigate_(address)) return NavigateResult::kCancelled;
  const std::string scheme = UrlScheme(address);
  if (scheme == "app") return NavigateResult::kCancelled;

  std::optional<std::string> html;
  std::string error;
  // If FindResResource cannot find the address, html stays empty with the error set, and the
  // shared code below treats that as a failed load.
  if (scheme == "res") {
    if (auto found = FindResResource(address, error)) {
      auto bytes = Bytes(*found->resource);
      html.emplace(bytes.begin(), bytes.end());
    }
  } else if (scheme == "http" || scheme == "https") {
    html = FetchHttp(address, error);
  } else if (scheme == "about") {
    // Any about address loads as an empty page.
    html.emplace();
  } else {
    // Unknown schemes return before any state changes, so the page shown stays.
    return NavigateResult::kIgnored;
  }

  // From here on, a failed load also replaces the page. The view then shows an empty document at
  // the new address, with load_error_ set and no refresh kept.
  url_ = address;
  document_ = HtmlDocument(html.value_or(""));
  load_error_ = html ? "" : error;
  refresh_ = html ? FindMetaRefresh(document_, url_) : std::nullopt;
  // OnPageReplaced runs before NavigateComplete, so a subclass sees the new document before the
  // callback does.
  OnPageReplaced();
  if (navigate_complete_) navigate_complete_(address);
  return html ? NavigateResult::kLoaded : NavigateResult::kFailed;
}

std::optional<std::string> HeadlessHtmlView::FetchHttp(const std::string& url, std::string& error) {
  for (;;) {
    platform::HttpResponse response = http_.OpenUrl(url);
    // On a 407 the proxy prompt decides. kRetry opens the URL again and kCancelled fails the load.
    // Any other answer falls through and reads this 407 response as the page.
    if (response.status() == 407) {
      auto answer = http_.PromptProxyCredentials(response);
      if (answer == platform::ProxyPromptAnswer::kRetry) continue;
      if (answer == platform::ProxyPromptAnswer::kCancelled) {
        error = "the proxy asked for credentials and none were given";
        return std::nullopt;
      }
    }
    std::string body;
    std::string line;
    while (response.ReadLine(line)) body += line + "\n";
    // A failure found while reading discards what was read, and the error text names the URL.
    if (response.failed()) {
      error = std::string(platform::HttpErrorText(response.error())) + " (" + url + ")";
      return std::nullopt;
    }
    return body;
  }
}

std::optional<std::string> HeadlessHtmlView::ResolveReference(std::string_view reference) const {
  return ResolveUrl(url_, reference);
}

bool HeadlessHtmlView::Click(std::string_view id) {
  HtmlElement* clicked = GetElementById(id);
  if (!clicked) return false;
  // Walks from the element up through its ancestors, so clicking a span inside <a href> follows
  // the link. When no element on the path reacts, the result is still true; only an unknown id
  // gives false.
  for (HtmlElement* element = clicked; element; element = element->parent())
    if (ReactsToClick(*element)) return Activate(*element);
  return true;
}

bool HeadlessHtmlView::Activate(HtmlElement& element) {
  if (element.Disabled()) return false;
  // The link counts as activated even when its href cannot be resolved and nothing is followed.
  // IsLink has already made sure the href attribute exists.
  if (IsLink(element)) {
    if (auto url = ResolveReference(*element.Attribute("href")))
      Follow(*url, element.Attribute("target").value_or(""));
    return true;
  }
  if (element.tag() == "label") {
    HtmlElement* control = element.LabelledControl();
    // A label with no labelable control, or whose control does not react to clicks (such as a text
    // box), is a successful no-op. Otherwise the click passes on to the control, and a disabled
    // control makes the result false.
    return !control || !ReactsToClick(*control) || Activate(*control);
  }
  const std::string type = element.Type();
  if (type == "checkbox") {
    element.SetChecked(!element.Checked());
  } else if (type == "radio") {
    // Ticking a radio through SetChecked clears the others in its group. A click never clears a
    // radio.
    element.SetChecked(true);
  } else if (HtmlElement* form = element.Form()) {
    if (type == "submit" || type == "image") Submit(*form, &element);
    if (type == "reset") form->ResetControls();
  }
  return true;
}

bool HeadlessHtmlView::Submit(const HtmlElement& form, const HtmlElement* submitter) {
  auto url = FormSubmissionUrl(form, submitter, url_);
  if (!url) return false;
  std::string target(form.Attribute("target").value_or(""));
  // A submitter's formtarget wins even when it is empty, which sends the result into this view.
  if (submitter)
    if (auto own = submitter->Attribute("formtarget")) target = *own;
  Follow(*url, target);
  return true;
}

void HeadlessHtmlView::Follow(const std::string& url, std::string_view target) {
  // A refused destination is dropped silently. A target outside this view with no NewWindow
  // callback is dropped too.
  if (!PageMayLeadTo(url_, url)) return;
  if (TargetsThisView(target)) {
    Navigate(url);
  } else if (new_window_) {
    new_window_(url);
  }
}

bool HeadlessHtmlView::SetValue(std::string_view id, std::string value) {
  HtmlElement* element = GetElementById(id);
  // Only controls (elements with a Type) and options take a value; HtmlElement::SetValue decides
  // how each kind stores it.
  if (!element || (element->Type().empty() && element->tag() != "option")) return false;
  element->SetValue(std::move(value));
  return true;
}

std::optional<HtmlElementState> HeadlessHtmlView::Element(std::string_view id) const {
  const HtmlElement* element = GetElementById(id);
  if (!element) return std::nullopt;
  return HtmlElementState{element->tag(), element->Type(),     element->Value(),
                          element->Checked(), element->Disabled(), element->Text()};
}

std::optional<std::string> HeadlessHtmlView::GetValue(std::string_view id) const {
  HtmlElement* element = GetElementById(id);
  if (!element) return std::nullopt;
  return element->Value();
}

bool HeadlessHtmlView::SetChecked(std::string_view id, bool checked) {
  HtmlElement* element = GetElementById(id);
  // Unlike TakePersonCheck, this may clear a radio, and it does not check Disabled.
  if (!element || (element->Type() != "checkbox" && element->Type() != "radio")) return false;
  element->SetChecked(checked);
  return true;
}

bool HeadlessHtmlView::AddOption(std::string_view select_id, std::string text, std::string value) {
  HtmlElement* select = GetElementById(select_id);
  if (!select || select->tag() != "select") return false;
  select->AddOption(std::move(text), std::move(value));
  return true;
}

bool HeadlessHtmlView::SubmitForm(std::string_view form_id) {
  HtmlElement* form = GetElementById(form_id);
  // A null submitter means no button entry appears in the submission.
  return form && form->tag() == "form" && Submit(*form, nullptr);
}

bool HeadlessHtmlView::SubmitForm(std::size_t index) {
  auto forms = document_.Forms();
  // The index counts forms in the order document_.Forms() lists them. An index past the end
  // returns false.
  return index < forms.size() && Submit(*forms[index], nullptr);
}

bool HeadlessHtmlView::FollowPersonNavigation(const std::string& url, PersonNavigation how) {
  // PersonNavigationTarget decides whether the page could have led to `url` and, if so, with which
  // target. Follow still applies PageMayLeadTo after that.
  const std::optional<std::string> target = PersonNavigationTarget(document_, url_, url, how);
  if (!target) return false;
  Follow(url, *target);
  return true;
}

bool HeadlessHtmlView::TakePersonValue(std::string_view id, std::string value) {
  HtmlElement* element = GetElementById(id);
  if (!element || element->Disabled()) return false;
  const std::string type = element->Type();
  if (element->tag() == "select") {
    const auto options = element->Options();
    // A select accepts only the value of one of its enabled options, compared exactly.
    if (std::none_of(options.begin(), options.end(), [&value](const HtmlElement* option) {
          return !option->Disabled() && option->Value() == value;
        }))
      return false;
  } else if (type.empty() || type == "hidden" || type == "checkbox" || type == "radio" || type == "submit" ||
             type == "image" || type == "reset" || type == "button" || type == "file") {
    // Hidden fields, check boxes, radios, buttons, file inputs and non-controls are refused.
    // Text-like inputs and text areas fall through to SetValue.
    return false;
  }
  element->SetValue(std::move(value));
  return true;
}

bool HeadlessHtmlView::TakePersonCheck(std::string_view id, bool checked) {
  HtmlElement* element = GetElementById(id);
  if (!element || element->Disabled()) return false;
  const std::string type = element->Type();
  // Example: a check box may be ticked or cleared, and a radio may only be ticked (which clears
  // its group). checked=false on a radio is refused.
  if (type != "checkbox" && !(type == "radio" && checked)) return false;
  element->SetChecked(checked);
  return true;
}

bool HeadlessHtmlView::FollowPendingRefresh() {
  if (!refresh_) return false;
  // The pending refresh is taken and cleared before navigating, so it is followed only once. A
  // navigation that is cancelled or ignored leaves none pending, and a refused destination drops
  // it as well.
  const std::string url = std::move(refresh_->url);
  refresh_.reset();
  if (!PageMayLeadTo(url_, url)) return false;
  Navigate(url);
  return true;
}

}  // namespace framework
