#pragma once
// The HTML view (html_view.h) drawn by the desktop's browser engine. Pages of resource libraries
// come through a URI scheme of our own ("res", served from res_url.h); every navigation the engine
// wants to make (a link, a form, a page's script, a refresh) waits in the engine's navigation
// policy until it has passed BeforeNavigate and the rule that a page from the network never leads
// into res://; app: addresses (the engine lowercases the scheme) never load, and new windows go to
// NewWindow. The engine follows a page's meta refresh itself, so none is ever pending.
//
// The engine works asynchronously; the contract's synchronous calls are kept by iterating GLib's
// main context (which also serves the thread's message queue, see gtk_event_loop.h) until the
// answer is in, with a deadline of kEngineDeadline:
// - Navigate returns once the engine has finished (or failed) the load;
// - the element calls run a script in the page and wait for its result; a script that may start a
//   navigation (Click, SubmitForm) lets the page's timers run once before it answers, so a
//   navigation it scheduled has reached the policy by then, and the call then waits for its page.
// What the engine reports by itself (a person's click, a refresh) is handled from an idle
// callback, outside the engine's signal handlers, so callbacks may call into the view.
//
// A view handed a person's actions (HtmlView::HandPersonActions, the session program's) follows
// nothing the engine wants by itself: a navigation the person started with a link or a form
// (a user gesture) is handed on, every other one refused; the person's edits of elements with an
// id are reported by a script of the view's own, which hears only trusted (person-made) events.
//
// Each view has its own ephemeral engine context: its web process ends with the view.
// Its loads from the network go where the machine's hosts file points (gtk_engine_proxy.h).
//
// Built into the engine's module (gtk_web_engine_module.h), which programs load on their first
// page; the engine's environment is set beforehand (SetWebEngineEnvironment, gtk_web_engine.h).
//
// Threads: the GTK thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/html/html_view.h"

namespace framework {

inline constexpr std::chrono::seconds kEngineDeadline{15};

class GtkWebView : public HtmlView {
 public:
  explicit GtkWebView(const std::string& http_agent);
  ~GtkWebView() override;
  GtkWebView(const GtkWebView&) = delete;
  GtkWebView& operator=(const GtkWebView&) = delete;

  // The engine's widget, to place at the host control's rectangle.
  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  // The engine's widget of `view` when it is one of this thread's engine views, else null.
  static GtkWidget* WidgetOf(const HtmlView* view);

  NavigateResult Navigate(const std::string& url, unsigned flags = 0) override;
  const std::string& Url() const override { return url_; }
  const std::string& LoadError() const override { return load_error_; }
  std::optional<HtmlElementState> Element(std::string_view id) const override;
  bool Click(std::string_view id) override;
  bool SetValue(std::string_view id, std::string value) override;
  std::optional<std::string> GetValue(std::string_view id) const override;
  bool SetChecked(std::string_view id, bool checked) override;
  bool AddOption(std::string_view select_id, std::string text, std::string value) override;
  bool SubmitForm(std::string_view form_id) override;
  bool SubmitForm(std::size_t index) override;
  const std::optional<MetaRefresh>& PendingRefresh() const override { return no_refresh_; }
  bool FollowPendingRefresh() override { return false; }

 private:
  // What the engine reported, handled outside its signal handlers.
  struct Event {
    enum Kind { kNavigation, kNewWindow, kFinished, kPersonEdit } kind;
    std::string url;  // kPersonEdit: the edit as the page's script reported it (JSON)
    WebKitPolicyDecision* decision = nullptr;  // a reference, for kNavigation
    // kNavigation and kNewWindow: a link or form the person used, and which.
    bool by_person = false;
    PersonNavigation how = PersonNavigation::kLink;
    bool redirect = false;  // kNavigation: the server sent the load in progress elsewhere
  };

  void Queue(Event event);
  void Pump();
  void Decide(const Event& event);
  void ReportEdit(const std::string& json);
  void OnPersonActionsHanded() override;
  void Finish();
  // Iterates the main context until `done` or the deadline; false on the deadline.
  bool WaitFor(const std::function<bool()>& done) const;
  // The same, handling the engine's events as they come: for the page of a navigation.
  bool WaitForPage(const std::function<bool()>& done);
  // Runs `body` (an async function body) in the page with the named string `arguments` and
  // returns the JSON text it returns, nullopt when it failed or the deadline passed.
  using Arguments = std::vector<std::pair<const char*, std::string>>;
  std::optional<std::string> RunScript(const char* body, const Arguments& arguments) const;
  // Runs a script that answers true or false; with `navigates`, then waits for the page of a
  // navigation the script caused.
  bool ScriptSaysTrue(const char* body, const Arguments& arguments, bool navigates = false);

  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 GtkWebView* self);
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, GtkWebView* self);
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, GtkWebView* self);
  static gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                WebKitHitTestResult* hit, GtkWebView* self);
  static void OnEditMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result, GtkWebView* self);
  static gboolean OnIdle(gpointer self);

  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::deque<Event> events_;
  guint idle_ = 0;
  std::string url_ = "about:blank";
  std::string load_error_;
  const std::optional<MetaRefresh> no_refresh_{};
  // The address Navigate passed its own checks for: its policy decision is taken without asking
  // again.
  std::optional<std::string> approved_;
  std::string loading_url_;       // the address being loaded, once its navigation was allowed
  bool loading_ = false;
  std::string failure_;           // why the load in progress failed, until it completes
  bool blanking_ = false;         // the empty page that stands for a failed one is loading
  bool replaced_ = false;         // the load that finishes next was replaced by another
  unsigned long loads_finished_ = 0;
  bool edits_heard_ = false;      // the person's edits are reported (HandPersonActions)
};

// Serves res:// addresses of `context` from the resource libraries.
void RegisterResScheme(WebKitWebContext* context);

}  // namespace framework
