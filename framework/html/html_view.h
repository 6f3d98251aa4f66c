#pragma once
// The HTML view: the embedded browser of the preferences window. This is its contract; two
// implementations fulfil it: HeadlessHtmlView (headless_html_view.h), a model that parses pages
// into a document and renders nothing, and the desktop backend's browser engine, chosen at start
// through html_view_factory.h.
//
// Addresses it loads:
// - res://NAME/PAGE: the named resource PAGE of the resource library NAME (res_url.h); relative
//   references in such a page (href, action, src, a refresh's URL) stay inside that library;
// - http:// and https:// pages (the service's pages);
// - about:blank (any about: address), the empty page the view starts with.
// A page that cannot be loaded (no such library or resource, an HTTP failure) is replaced by an
// empty page with the reason in LoadError(), and navigation completes as for any page. Addresses
// of other schemes (mailto:, javascript:) are reported to BeforeNavigate and then left alone: the
// page stays.
//
// Navigation: every navigation (Navigate, a clicked link, a form submission, a followed refresh)
// first calls BeforeNavigate with the absolute URL; returning true cancels it. An app: URL, in any
// letter case, is a command of the system and never loads, whether or not the callback cancels
// it. A link or form whose target names another window ("_blank") does not navigate this view:
// its URL goes to NewWindow instead. A page fetched over http(s) never leads (by link, form or
// refresh) into a res:// address; Navigate itself may. NavigateComplete is called with the URL
// once the new document is in place.
//
// Synchronous calls: Navigate returns once the page is in place (NavigateComplete has been
// called); Click, SubmitForm and FollowPendingRefresh return once the navigation they cause, if
// any, has been decided and its page is in place. The element calls act on the page shown.
//
// Threads: not thread-safe. The thread that owns the view makes every call, and the callbacks run
// on it.
//
// Re-entrancy: callbacks may call into the view (a BeforeNavigate that runs an app: command
// usually navigates to the next page; NavigateComplete fills the new page's elements). The view
// must not be destroyed inside its own callbacks.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/html/meta_refresh.h"
#include "framework/html/person_navigation.h"

namespace framework {

// Navigate flags, with the browser's values. Neither view keeps a history or a cache a page could
// come from, so they change nothing.
inline constexpr unsigned kNavNoHistory = 0x2;
inline constexpr unsigned kNavNoReadFromCache = 0x4;
inline constexpr unsigned kNavNoWriteToCache = 0x8;

enum class NavigateResult {
  kLoaded,     // the page is shown
  kFailed,     // the page could not be loaded: an empty page is shown, LoadError() says why
  kCancelled,  // BeforeNavigate cancelled it, or it is an app: URL
  kIgnored,    // a scheme the view does not load; the page stays
};

// What a page's element shows, as read by whoever drives the page.
struct HtmlElementState {
  std::string tag;    // lower case
  std::string type;   // a form control's type ("text", "checkbox", "select-one", ...), else ""
  std::string value;  // a form control's value; a select's chosen option's value
  bool checked = false;
  bool disabled = false;
  std::string text;   // the text inside the element
};

class HtmlView {
 public:
  // Returns true to cancel the navigation to `url`.
  using BeforeNavigateHandler = std::function<bool(const std::string& url)>;
  using UrlHandler = std::function<void(const std::string& url)>;
  // A link the person clicked or a form they submitted (person_navigation.h).
  using PersonNavigationHandler = std::function<void(const std::string& url, PersonNavigation how)>;
  // What the person typed into, chose in, ticked or cleared in the page's element `id` of form
  // control type `type` (html_document.h's Type()).
  using PersonEditHandler =
      std::function<void(const std::string& id, const std::string& type, const std::string& value, bool checked)>;

  virtual ~HtmlView() = default;

  void SetBeforeNavigate(BeforeNavigateHandler handler) { before_navigate_ = std::move(handler); }
  void SetNavigateComplete(UrlHandler handler) { navigate_complete_ = std::move(handler); }
  void SetNewWindow(UrlHandler handler) { new_window_ = std::move(handler); }
  // A view that draws a page whose model another program holds (the session program's): what the
  // person does goes to these handlers and nothing is followed here. Links they click and forms
  // they submit (also into another window) go to `navigate`, edits of elements with an id to
  // `edit`; every other navigation the page would start by itself (a refresh, a script) is
  // refused. Navigate still loads what it is given. The headless view, which nobody acts on,
  // ignores them.
  void HandPersonActions(PersonNavigationHandler navigate, PersonEditHandler edit) {
    person_navigate_ = std::move(navigate);
    person_edit_ = std::move(edit);
    OnPersonActionsHanded();
  }

  // Navigates to the absolute `url`. `flags` are the kNav... values.
  virtual NavigateResult Navigate(const std::string& url, unsigned flags = 0) = 0;

  // The address of the page shown ("about:blank" before the first navigation).
  virtual const std::string& Url() const = 0;
  // Why the page shown could not be loaded; "" when it loaded.
  virtual const std::string& LoadError() const = 0;

  // -- Acting on the page's elements by id. Each returns false when no element has the id. --

  virtual std::optional<HtmlElementState> Element(std::string_view id) const = 0;
  // Clicks the element as a person would; the click acts on the element or, when the element
  // does not react to clicks, on the nearest enclosing one that does:
  // - a check box toggles; a radio is ticked and the others of its group cleared;
  // - a submit button (input type submit or image, or a button element of type submit) submits
  //   its form, with itself as the submitter;
  // - a link (a or area with href) navigates to its href resolved against the page;
  // - a label clicks the control it stands for.
  // False too when the element is disabled; otherwise true, whatever the click did.
  virtual bool Click(std::string_view id) = 0;
  // Sets a form control's value (or an option's). False when the element is not one.
  virtual bool SetValue(std::string_view id, std::string value) = 0;
  // The element's value; for a select its chosen option's value.
  virtual std::optional<std::string> GetValue(std::string_view id) const = 0;
  // Ticks or clears a check box or radio without a click. False for other elements.
  virtual bool SetChecked(std::string_view id, bool checked) = 0;
  // Appends an OPTION with `text` and `value` to the select; the first option of a drop-down
  // select is chosen until another is. False when the element is not a select.
  virtual bool AddOption(std::string_view select_id, std::string text, std::string value) = 0;

  // Submits a form (by id, or by index among the page's forms) without a submit button, as a
  // page script's submit() does; see form_submission.h for the URL it navigates to. False when
  // there is no such form or its submission goes nowhere.
  virtual bool SubmitForm(std::string_view form_id) = 0;
  virtual bool SubmitForm(std::size_t index) = 0;

  // Meta refresh: a page's refresh the view leaves to its owner (the headless view never sleeps)
  // is exposed here once NavigateComplete is called; the owner starts its timer of its delay then
  // and calls FollowPendingRefresh when it fires. Each load replaces (or clears) it. A view that
  // follows refreshes itself never has one pending.
  virtual const std::optional<MetaRefresh>& PendingRefresh() const = 0;
  // Navigates to the pending refresh's URL (through BeforeNavigate) and clears it. False when
  // there is none.
  virtual bool FollowPendingRefresh() = 0;

 protected:
  // The handlers of HandPersonActions were set.
  virtual void OnPersonActionsHanded() {}

  BeforeNavigateHandler before_navigate_;
  UrlHandler navigate_complete_;
  UrlHandler new_window_;
  PersonNavigationHandler person_navigate_;
  PersonEditHandler person_edit_;
};

}  // namespace framework
