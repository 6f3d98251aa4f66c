#pragma once
// The headless HTML view (html_view.h): it loads a page into an HtmlDocument and acts on the page
// as a person would, rendering nothing. Everything happens inside the call that causes it: a page
// is fetched (http and https with the platform's HTTP client) inside the call that navigates, and
// the callbacks run inside it too.
//
// Meta refresh: a loaded page's <meta http-equiv="refresh" content="N; URL=..."> is not followed
// by the view, which never sleeps or starts threads; it is left pending for the owner.
//
// Elements of a document are destroyed when another page loads, so callers must not keep element
// pointers across a call that may navigate.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "framework/html/html_document.h"
#include "framework/html/html_view.h"
#include "framework/html/meta_refresh.h"
#include "framework/html/person_navigation.h"
#include "platform/http_client.h"

namespace framework {

class HeadlessHtmlView : public HtmlView {
 public:
  // `http_agent` is the agent name of the HTTP session that fetches http and https pages.
  explicit HeadlessHtmlView(std::string http_agent = "Quorin7");
  HeadlessHtmlView(const HeadlessHtmlView&) = delete;
  HeadlessHtmlView& operator=(const HeadlessHtmlView&) = delete;

  NavigateResult Navigate(const std::string& url, unsigned flags = 0) override;
  const std::string& Url() const override { return url_; }
  const std::string& LoadError() const override { return load_error_; }
  const HtmlDocument& Document() const { return document_; }
  // A reference written in the page (href, src, action) as the absolute URL it stands for.
  std::optional<std::string> ResolveReference(std::string_view reference) const;

  HtmlElement* GetElementById(std::string_view id) const { return document_.ElementById(id); }
  std::optional<HtmlElementState> Element(std::string_view id) const override;
  bool Click(std::string_view id) override;
  // Sets the value (HtmlElement::SetValue).
  bool SetValue(std::string_view id, std::string value) override;
  std::optional<std::string> GetValue(std::string_view id) const override;
  bool SetChecked(std::string_view id, bool checked) override;
  bool AddOption(std::string_view select_id, std::string text, std::string value) override;
  bool SubmitForm(std::string_view form_id) override;
  bool SubmitForm(std::size_t index) override;

  // The refresh of the page shown, while it has not been followed.
  const std::optional<MetaRefresh>& PendingRefresh() const override { return refresh_; }
  bool FollowPendingRefresh() override;

  // -- What a person did on this page as another program draws it (the session's screen). Each
  // is checked against the page held here and refused (false) when the page shown could not have
  // produced it. None goes through the virtual element calls above: they are not the owner's.
  // Follows `url` when one of the page's links resolves to it or one of its forms submits to it
  // (person_navigation.h), as clicking that link or submit button would: through BeforeNavigate,
  // into this view or, for another target, to NewWindow.
  bool FollowPersonNavigation(const std::string& url, PersonNavigation how);
  // What the person typed into the text control `id` (not a hidden field) or chose in the select
  // `id` (one of its options' values); false for a disabled control.
  bool TakePersonValue(std::string_view id, std::string value);
  // A check box or radio the person ticked or cleared (a radio is only ever ticked).
  bool TakePersonCheck(std::string_view id, bool checked);

 protected:
  // A new document is in place, just before NavigateComplete is called.
  virtual void OnPageReplaced() {}

 private:
  bool Activate(HtmlElement& element);
  bool Submit(const HtmlElement& form, const HtmlElement* submitter);
  void Follow(const std::string& url, std::string_view target);
  void Reset(const HtmlElement& form);
  std::optional<std::string> FetchHttp(const std::string& url, std::string& error);

  platform::HttpSession http_;
  std::string url_ = "about:blank";
  HtmlDocument document_;
  std::string load_error_;
  std::optional<MetaRefresh> refresh_;
};

}  // namespace framework
