#include "framework/backend/gtk/gtk_web_view.h"

#include <strings.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <memory>
#include <set>
#include <string>

#include "framework/backend/gtk/gtk_engine_proxy.h"
#include "framework/backend/gtk/gtk_event_loop.h"
#include "framework/html/res_url.h"
#include "framework/html/url_resolution.h"

namespace framework {
namespace {

// The engine views alive, all of the GTK thread.
std::set<const GtkWebView*>& LiveViews() {
  static std::set<const GtkWebView*> views;
  return views;
}

bool LoadsInView(const std::string& scheme) {
  return scheme == "res" || scheme == "http" || scheme == "https" || scheme == "about";
}

const char* MimeTypeOf(const std::string& name) {
  struct Row {
    const char* extension;
    const char* type;
  };
  static constexpr Row kTypes[] = {{".htm", "text/html"},  {".html", "text/html"}, {".css", "text/css"},
                                   {".js", "text/javascript"}, {".bmp", "image/bmp"}, {".gif", "image/gif"},
                                   {".jpg", "image/jpeg"}, {".png", "image/png"},  {".ico", "image/x-icon"}};
  for (const Row& row : kTypes) {
    const std::size_t length = strlen(row.extension);
    if (name.size() >= length && strcasecmp(name.c_str() + name.size() - length, row.extension) == 0) return row.type;
  }
  return "application/octet-stream";
}

void ServeRes(WebKitURISchemeRequest* request, gpointer) {
  const std::string url = webkit_uri_scheme_request_get_uri(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  std::string error;
  std::optional<ResResource> found;
  if (page && !PageMayLeadTo(page, url)) error = "a page from the network may not use " + url;
  else found = FindResResource(url, error);
  if (!found) {
    GError* failure = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, error.c_str());
    webkit_uri_scheme_request_finish_error(request, failure);
    g_error_free(failure);
    return;
  }
  // The resource lives as long as the process (res_url.h): the stream reads it in place.
  auto bytes = Bytes(*found->resource);
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()), MimeTypeOf(url));
  g_object_unref(stream);
}

// The scripts that act on elements, as async function bodies; arguments arrive by name.
constexpr const char* kElementScript = R"js(
  const e = document.getElementById(id);
  if (!e) return null;
  const control = e instanceof HTMLInputElement || e instanceof HTMLSelectElement ||
                  e instanceof HTMLTextAreaElement || e instanceof HTMLButtonElement;
  return {tag: e.tagName.toLowerCase(), type: control ? e.type : "",
          value: control || e instanceof HTMLOptionElement ? String(e.value) : "",
          checked: !!e.checked, disabled: e.matches(":disabled"), text: e.textContent};
)js";

// Clicks through the page's own click handling; the page's timers then run once, so a
// navigation the click scheduled (a form submission) has reached the navigation policy. The input
// and change events a click on a box fires are trusted ones: the edit reporter (kEditReporter)
// tells them from a person's by the flag set meanwhile.
constexpr const char* kClickScript = R"js(
  const e = document.getElementById(id);
  if (!e) return false;
  if (e.matches(":disabled")) return false;
  window.q7ClickByScript = true;
  try { e.click(); } finally { window.q7ClickByScript = false; }
  await new Promise(done => setTimeout(done, 0));
  return true;
)js";

constexpr const char* kSetValueScript = R"js(
  const e = document.getElementById(id);
  if (!(e instanceof HTMLInputElement || e instanceof HTMLSelectElement ||
        e instanceof HTMLTextAreaElement || e instanceof HTMLButtonElement || e instanceof HTMLOptionElement))
    return false;
  e.value = value;
  return true;
)js";

constexpr const char* kSetCheckedScript = R"js(
  const e = document.getElementById(id);
  if (!(e instanceof HTMLInputElement) || (e.type !== "checkbox" && e.type !== "radio")) return false;
  e.checked = checked === "1";
  return true;
)js";

constexpr const char* kAddOptionScript = R"js(
  const e = document.getElementById(id);
  if (!(e instanceof HTMLSelectElement)) return false;
  e.add(new Option(text, value));
  return true;
)js";

// A script's submit() fires no submit event, as the page's own submit() would not.
constexpr const char* kSubmitScript = R"js(
  const e = id !== "" ? document.getElementById(id) : document.forms[Number(index)];
  if (!(e instanceof HTMLFormElement) || e.method === "dialog") return false;
  e.submit();
  await new Promise(done => setTimeout(done, 0));
  return true;
)js";

// The person's edits, reported to the view: only trusted events (a person's own, never a script's
// change of a value, nor those of the view's own clicks) of elements with an id.
constexpr const char* kEditReporter = R"js(
  (function () {
    const report = function (event) {
      const e = event.target;
      if (!event.isTrusted || window.q7ClickByScript || !e || !e.id) return;
      if (!(e instanceof HTMLInputElement || e instanceof HTMLSelectElement || e instanceof HTMLTextAreaElement)) return;
      window.webkit.messageHandlers.q7edit.postMessage(
          JSON.stringify({id: e.id, type: e.type, value: String(e.value), checked: !!e.checked}));
    };
    document.addEventListener("input", report, true);
    document.addEventListener("change", report, true);
  })();
)js";

}  // namespace

// The pointer is only compared, never followed, so it may be any thread's view.
GtkWidget* GtkWebView::WidgetOf(const HtmlView* view) {
  for (const GtkWebView* live : LiveViews())
    if (static_cast<const HtmlView*>(live) == view) return live->widget();
  return nullptr;
}

void RegisterResScheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "res", ServeRes, nullptr, nullptr);
}

GtkWebView::GtkWebView(const std::string& http_agent) {
  context_ = webkit_web_context_new_ephemeral();
  // Pages are few and small, and come from the library: no cache worth its memory.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  RegisterResScheme(context_);
  RouteThroughHostRedirections(context_);
  WebKitSettings* settings = webkit_settings_new();
  // Composited drawing costs tens of megabytes in the web process for pages that never animate.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_user_agent_with_application_details(settings, http_agent.c_str(), nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_ref_sink(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
  gtk_widget_show(GTK_WIDGET(view_));
  LiveViews().insert(this);
}

GtkWebView::~GtkWebView() {
  LiveViews().erase(this);
  if (idle_) g_source_remove(idle_);
  g_signal_handlers_disconnect_by_data(view_, this);
  if (edits_heard_) g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  for (Event& event : events_) {
    if (!event.decision) continue;
    webkit_policy_decision_ignore(event.decision);
    g_object_unref(event.decision);
  }
  webkit_web_view_try_close(view_);
  gtk_widget_destroy(GTK_WIDGET(view_));
  g_object_unref(view_);
  g_object_unref(context_);
}

void GtkWebView::OnPersonActionsHanded() {
  if (edits_heard_ || !person_edit_) return;
  edits_heard_ = true;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  g_signal_connect(manager, "script-message-received::q7edit", G_CALLBACK(OnEditMessage), this);
  webkit_user_content_manager_register_script_message_handler(manager, "q7edit");
  WebKitUserScript* script = webkit_user_script_new(kEditReporter, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

void GtkWebView::OnEditMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, GtkWebView* self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  self->Queue({Event::kPersonEdit, text ? text : ""});
  g_free(text);
}

void GtkWebView::ReportEdit(const std::string& json) {
  if (!person_edit_) return;
  auto edit = nlohmann::json::parse(json, nullptr, false);
  if (!edit.is_object()) return;
  const auto text = [&edit](const char* name) {
    return edit.contains(name) && edit[name].is_string() ? edit[name].get<std::string>() : std::string();
  };
  person_edit_(text("id"), text("type"), text("value"), edit.contains("checked") && edit["checked"] == true);
}

NavigateResult GtkWebView::Navigate(const std::string& url, unsigned /*flags*/) {
  // A copy: `url` may be the caller's view of a page this navigation replaces.
  const std::string address = url;
  if (before_navigate_ && before_navigate_(address)) return NavigateResult::kCancelled;
  const std::string scheme = UrlScheme(address);
  if (scheme == "app") return NavigateResult::kCancelled;
  if (!LoadsInView(scheme)) return NavigateResult::kIgnored;
  approved_ = address;
  const unsigned long finished = loads_finished_;
  webkit_web_view_load_uri(view_, address.c_str());
  if (!WaitForPage([&] { return loads_finished_ != finished; })) {
    webkit_web_view_stop_loading(view_);
    url_ = address;
    load_error_ = "the page did not load in time";
    return NavigateResult::kFailed;
  }
  return load_error_.empty() ? NavigateResult::kLoaded : NavigateResult::kFailed;
}

void GtkWebView::Queue(Event event) {
  events_.push_back(std::move(event));
  // At the default priority: while the thread's queue holds messages its wake source is ready at
  // every iteration, and would starve an idle of the usual lower priority.
  if (idle_ == 0) idle_ = g_idle_add_full(G_PRIORITY_DEFAULT, OnIdle, this, nullptr);
}

gboolean GtkWebView::OnIdle(gpointer self) {
  auto* view = static_cast<GtkWebView*>(self);
  view->idle_ = 0;
  view->Pump();
  return G_SOURCE_REMOVE;
}

void GtkWebView::Pump() {
  // One event at a time: handling one may come back here from a nested wait.
  while (!events_.empty()) {
    Event event = std::move(events_.front());
    events_.pop_front();
    switch (event.kind) {
      case Event::kNavigation:
        Decide(event);
        g_object_unref(event.decision);
        break;
      case Event::kNewWindow:
        if (person_navigate_) {
          if (event.by_person) person_navigate_(event.url, event.how);
        } else if (PageMayLeadTo(url_, event.url) && new_window_) {
          new_window_(event.url);
        }
        break;
      case Event::kFinished:
        Finish();
        break;
      case Event::kPersonEdit:
        ReportEdit(event.url);
        break;
    }
  }
}

void GtkWebView::Decide(const Event& event) {
  if (blanking_) {
    webkit_policy_decision_use(event.decision);  // a failure's empty page
    return;
  }
  if (approved_) {
    // The load Navigate started: checked there already.
    loading_url_ = *approved_;
    approved_.reset();
    loading_ = true;
    webkit_policy_decision_use(event.decision);
    return;
  }
  if (person_navigate_) {
    if (event.redirect && loading_) {
      webkit_policy_decision_use(event.decision);  // the page being loaded moved
      return;
    }
    // The page's model is elsewhere: the person's link or form goes there, nothing loads here.
    webkit_policy_decision_ignore(event.decision);
    if (event.by_person) person_navigate_(event.url, event.how);
    return;
  }
  const std::string scheme = UrlScheme(event.url);
  const bool allowed = PageMayLeadTo(url_, event.url) && !(before_navigate_ && before_navigate_(event.url)) &&
                       scheme != "app" && LoadsInView(scheme);
  if (!allowed) {
    webkit_policy_decision_ignore(event.decision);
    return;
  }
  loading_url_ = event.url;
  loading_ = true;
  webkit_policy_decision_use(event.decision);
}

void GtkWebView::Finish() {
  if (!blanking_ && !failure_.empty()) {
    // An empty page stands for the one that failed; the navigation completes once it is shown.
    blanking_ = true;
    webkit_web_view_load_alternate_html(view_, "", loading_url_.c_str(), nullptr);
    return;
  }
  url_ = loading_url_;
  load_error_ = failure_;
  failure_.clear();
  blanking_ = false;
  loading_ = false;
  ++loads_finished_;
  if (navigate_complete_) navigate_complete_(url_);
}

gboolean GtkWebView::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    GtkWebView* self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
  const bool by_person = webkit_navigation_action_is_user_gesture(action) &&
                         (kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED);
  const PersonNavigation how = kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ? PersonNavigation::kForm : PersonNavigation::kLink;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    self->Queue({Event::kNewWindow, url, nullptr, by_person, how});
    return TRUE;
  }
  // Decided outside the engine's signal: BeforeNavigate may run a command that navigates.
  self->Queue({Event::kNavigation, url, WEBKIT_POLICY_DECISION(g_object_ref(decision)), by_person, how,
               static_cast<bool>(webkit_navigation_action_is_redirect(action))});
  return TRUE;
}

void GtkWebView::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, GtkWebView* self) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (self->replaced_) self->replaced_ = false;
  else self->Queue({Event::kFinished, ""});
}

gboolean GtkWebView::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, GtkWebView* self) {
  // A load replaced by another is no failure of the page shown; the finish that follows is its.
  const bool replaced = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  if (replaced) self->replaced_ = true;
  else self->failure_ = error->message;
  return TRUE;  // no error page of the engine's: an empty page stands for it
}

gboolean GtkWebView::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, GtkWebView*) {
  return TRUE;  // the engine's own menu (back, reload) never opens, as on the pages' hosts
}

bool GtkWebView::WaitFor(const std::function<bool()>& done) const {
  bool expired = false;
  guint timer = g_timeout_add(static_cast<guint>(std::chrono::milliseconds(kEngineDeadline).count()),
                              [](gpointer flag) -> gboolean {
                                *static_cast<bool*>(flag) = true;
                                return G_SOURCE_REMOVE;
                              },
                              &expired);
  while (!done() && !expired) {
    // Messages for the thread stay queued; a callback's modal loop may watch them again.
    PauseQueueWake();
    g_main_context_iteration(nullptr, TRUE);
  }
  if (!expired) g_source_remove(timer);
  return done();
}

bool GtkWebView::WaitForPage(const std::function<bool()>& done) {
  // The wait handles the engine's events itself: an idle callback may not get its turn while the
  // thread's queue is busy.
  return WaitFor([&] {
    Pump();
    return done();
  });
}

std::optional<std::string> GtkWebView::RunScript(const char* body, const Arguments& arguments) const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, value] : arguments) g_variant_builder_add(&builder, "{sv}", name, g_variant_new_string(value.c_str()));
  struct Answer {
    bool done = false;
    std::optional<std::string> json;
  };
  auto* answer = new Answer;  // outlives a wait that gives up: the engine answers later
  webkit_web_view_call_async_javascript_function(
      view_, body, -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Answer*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* json = jsc_value_to_json(value, 0);
          if (json) pending->json = json;
          g_free(json);
          g_object_unref(value);
        }
        if (error) g_error_free(error);
        if (pending->done) delete pending;  // the wait gave up on it
        else pending->done = true;
      },
      answer);
  if (!WaitFor([answer] { return answer->done; })) {
    answer->done = true;  // the callback frees it
    return std::nullopt;
  }
  std::optional<std::string> json = std::move(answer->json);
  delete answer;
  return json;
}

bool GtkWebView::ScriptSaysTrue(const char* body, const Arguments& arguments, bool navigates) {
  const bool yes = RunScript(body, arguments) == "true";
  // The navigation the script caused waits in the policy: it is decided in the wait.
  if (navigates) WaitForPage([this] { return !loading_; });
  return yes;
}

std::optional<HtmlElementState> GtkWebView::Element(std::string_view id) const {
  std::optional<std::string> json = RunScript(kElementScript, {{"id", std::string(id)}});
  if (!json) return std::nullopt;
  auto parsed = nlohmann::json::parse(*json, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  return HtmlElementState{parsed.value("tag", ""),      parsed.value("type", ""),
                          parsed.value("value", ""),    parsed.value("checked", false),
                          parsed.value("disabled", false), parsed.value("text", "")};
}

bool GtkWebView::Click(std::string_view id) { return ScriptSaysTrue(kClickScript, {{"id", std::string(id)}}, true); }

bool GtkWebView::SetValue(std::string_view id, std::string value) {
  return ScriptSaysTrue(kSetValueScript, {{"id", std::string(id)}, {"value", std::move(value)}});
}

std::optional<std::string> GtkWebView::GetValue(std::string_view id) const {
  std::optional<HtmlElementState> element = Element(id);
  if (!element) return std::nullopt;
  return element->value;
}

bool GtkWebView::SetChecked(std::string_view id, bool checked) {
  return ScriptSaysTrue(kSetCheckedScript, {{"id", std::string(id)}, {"checked", checked ? "1" : "0"}});
}

bool GtkWebView::AddOption(std::string_view select_id, std::string text, std::string value) {
  return ScriptSaysTrue(kAddOptionScript, {{"id", std::string(select_id)}, {"text", std::move(text)}, {"value", std::move(value)}});
}

bool GtkWebView::SubmitForm(std::string_view form_id) {
  if (form_id.empty()) return false;
  return ScriptSaysTrue(kSubmitScript, {{"id", std::string(form_id)}, {"index", "0"}}, true);
}

bool GtkWebView::SubmitForm(std::size_t index) {
  return ScriptSaysTrue(kSubmitScript, {{"id", ""}, {"index", std::to_string(index)}}, true);
}

}  // namespace framework
