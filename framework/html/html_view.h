#pragma once
// The headless HTML view: the embedded browser of the preferences window, as a model. It loads a
// page into an HtmlDocument, tells its owner before each navigation (the owner may cancel it) and
// after each page has loaded, and acts on the page as a person would: clicking elements, typing
// values, ticking boxes, choosing options and submitting forms. The window control that hosts it
// forwards the callbacks as window messages; the automation endpoint reads Url(), Document() and
// the elements' state.
//
// Addresses it loads:
// - res://NAME/PAGE: the named resource PAGE of the resource library NAME (res_url.h); relative
//   references in such a page (href, action, src, a refresh's URL) stay inside that library;
// - http:// and https:// pages, fetched with the platform's HTTP client (the service's pages);
// - about:blank (any about: address), the empty page the view starts with.
// A page that cannot be loaded (no such library or resource, an HTTP failure) is replaced by an
// empty page with the reason in LoadError(), and navigation completes as for any page. Addresses
// of other schemes (mailto:, javascript:) are reported to BeforeNavigate and then left alone: the
// page stays.
//
// Navigation: every navigation (Navigate, a clicked link, a form submission, a followed refresh)
// first calls BeforeNavigate with the absolute URL; returning true cancels it. An app: URL, in any
// letter case, is a command of the system and never loads, whether or not the callback cancels
// it. A page is fetched inside the call that navigates; NavigateComplete is called with the URL
// once the new document is in place. A link or form whose target names another window
// ("_blank") does not navigate this view: its URL goes to NewWindow instead. A page fetched over
// http(s) never leads (by link, form or refresh) into a res:// address; Navigate itself may.
//
// Meta refresh: a loaded page's <meta http-equiv="refresh" content="N; URL=..."> is not followed
// by the view, which never sleeps or starts threads. It is exposed as PendingRefresh() once
// NavigateComplete is called; the owner starts its timer of N seconds then and calls
// FollowPendingRefresh() when it fires. Each load replaces (or clears) the pending refresh, so
// the owner restarts its timer on every NavigateComplete.
//
// Threads: not thread-safe. The thread that owns the view makes every call, and the callbacks run
// on it, inside the call that caused them.
//
// Re-entrancy: callbacks may call into the view (a BeforeNavigate that runs an app: command
// usually navigates to the next page; NavigateComplete fills the new page's elements). Elements
// of a document are destroyed when another page loads, so callers must not keep element pointers
// across a call that may navigate. The view must not be destroyed inside its own callbacks.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/html/html_document.h"
#include "framework/html/meta_refresh.h"
#include "platform/http_client.h"

namespace framework {

// Navigate flags, with the browser's values. The headless view keeps no history and no cache, so
// they change nothing here.
inline constexpr unsigned kNavNoHistory = 0x2;
inline constexpr unsigned kNavNoReadFromCache = 0x4;
inline constexpr unsigned kNavNoWriteToCache = 0x8;

enum class NavigateResult {
  kLoaded,     // the page is shown
  kFailed,     // the page could not be loaded: an empty page is shown, LoadError() says why
  kCancelled,  // BeforeNavigate cancelled it, or it is an app: URL
  kIgnored,    // a scheme the view does not load; the page stays
};

class HtmlView {
 public:
  // Returns true to cancel the navigation to `url`.
  using BeforeNavigateHandler = std::function<bool(const std::string& url)>;
  using UrlHandler = std::function<void(const std::string& url)>;

  // `http_agent` is the agent name of the HTTP session that fetches http and https pages.
  explicit HtmlView(std::string http_agent = "Quorin7");
  HtmlView(const HtmlView&) = delete;
  HtmlView& operator=(const HtmlView&) = delete;

  void SetBeforeNavigate(BeforeNavigateHandler handler) { before_navigate_ = std::move(handler); }
  void SetNavigateComplete(UrlHandler handler) { navigate_complete_ = std::move(handler); }
  void SetNewWindow(UrlHandler handler) { new_window_ = std::move(handler); }

  // Navigates to the absolute `url`. `flags` are the kNav... values.
  NavigateResult Navigate(const std::string& url, unsigned flags = 0);

  // The address of the page shown ("about:blank" before the first navigation).
  const std::string& Url() const { return url_; }
  const HtmlDocument& Document() const { return document_; }
  // Why the page shown could not be loaded; "" when it loaded.
  const std::string& LoadError() const { return load_error_; }
  // A reference written in the page (href, src, action) as the absolute URL it stands for.
  std::optional<std::string> ResolveReference(std::string_view reference) const;

  // -- Acting on the page's elements by id. Each returns false when no element has the id. --

  HtmlElement* GetElementById(std::string_view id) const { return document_.ElementById(id); }
  // Clicks the element as a person would; the click acts on the element or, when the element
  // does not react to clicks, on the nearest enclosing one that does:
  // - a check box toggles; a radio is ticked and the others of its group cleared;
  // - a submit button (input type submit or image, or a button element of type submit) submits
  //   its form, with itself as the submitter;
  // - a link (a or area with href) navigates to its href resolved against the page;
  // - a label clicks the control it stands for.
  // False too when the element is disabled; otherwise true, whatever the click did.
  bool Click(std::string_view id);
  // Sets the value (HtmlElement::SetValue). False when the element is not a form control.
  bool SetValue(std::string_view id, std::string value);
  // The element's value (HtmlElement::Value); for a select its chosen option's value.
  std::optional<std::string> GetValue(std::string_view id) const;
  // Ticks or clears a check box or radio without a click. False for other elements.
  bool SetChecked(std::string_view id, bool checked);
  // Appends an OPTION with `text` and `value` to the select; the first option of a drop-down
  // select is chosen until another is. False when the element is not a select.
  bool AddOption(std::string_view select_id, std::string text, std::string value);

  // Submits a form (by id, or by index among the page's forms) without a submit button, as a
  // page script's submit() does; see form_submission.h for the URL it navigates to. False when
  // there is no such form or its submission goes nowhere.
  bool SubmitForm(std::string_view form_id);
  bool SubmitForm(std::size_t index);

  // The refresh of the page shown, while it has not been followed.
  const std::optional<MetaRefresh>& PendingRefresh() const { return refresh_; }
  // Navigates to the pending refresh's URL (through BeforeNavigate) and clears it. False when
  // there is none.
  bool FollowPendingRefresh();

 private:
  bool Activate(HtmlElement& element);
  bool Submit(const HtmlElement& form, const HtmlElement* submitter);
  void Follow(const std::string& url, std::string_view target);
  bool PageMayOpen(const std::string& url) const;
  void Reset(const HtmlElement& form);
  std::optional<std::string> FetchHttp(const std::string& url, std::string& error);

  BeforeNavigateHandler before_navigate_;
  UrlHandler navigate_complete_;
  UrlHandler new_window_;
  platform::HttpSession http_;
  std::string url_ = "about:blank";
  HtmlDocument document_;
  std::string load_error_;
  std::optional<MetaRefresh> refresh_;
};

}  // namespace framework
