/*
 * Dispatches automation requests by their "command" to handlers kept in a name-to-function map.
 * Any AutomationFailure or JSON error a handler throws becomes an {"ok": false} reply. The
 * built-in handlers report and drive notification icons, popup menus, menu bars, HTML views and
 * the taskbar-created broadcast. Other modules add commands and window resolvers through
 * AddAutomationCommand and AddWindowResolver; one mutex guards both, and lookups take it too. A
 * window name is tried on the resolvers first, then as a handle or a top-level title.
 */
#include "framework/automation/automation_commands.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>

#include "framework/core/owner_thread_call.h"
#include "framework/core/send_message.h"
#include "framework/core/window_registry.h"
#include "framework/html/html_view.h"
#include "framework/html/html_view_registry.h"
#include "framework/ui/menu.h"
#include "framework/ui/notify_icon.h"

namespace framework {
namespace {

using nlohmann::json;

// Guards both the resolver list and the handler map, since additions may come from any thread
// while requests are being served.
std::mutex extensions_mutex;
std::vector<WindowResolver> resolvers;

}  // namespace

std::optional<std::uint64_t> ParseAutomationNumber(const std::string& text) {
  int base = 10;
  std::string_view digits = text;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    base = 16;
    digits.remove_prefix(2);
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // A leading "0x" or "0X" switches to base 16 and is stripped, and the rest must be consumed
  // entirely. "0x1F" gives 31 and "42" gives 42, while "0x", "", "12a" and "-1" give nullopt.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

namespace {

// Recurses into submenus so the JSON mirrors the menu's nesting, and each state flag becomes its
// own boolean.
json MenuJson(const Menu& menu) {
  json items = json::array();
  for (const MenuItem& item : menu.items()) {
    json entry = {{"text", item.text},
                  {"id", item.id},
                  {"separator", item.IsSeparator()},
                  {"grayed", (item.state & MF_GRAYED) != 0},
                  {"disabled", (item.state & MF_DISABLED) != 0},
                  {"checked", (item.state & MF_CHECKED) != 0},
                  {"default", (item.state & MFS_DEFAULT) != 0}};
    if (item.submenu) entry["items"] = MenuJson(*item.submenu);
    items.push_back(std::move(entry));
  }
  return items;
}

}  // namespace

std::string AutomationWindowName(const json& request) {
  if (!request.contains("window")) Usage("the request names no window");
  const json& window = request["window"];
  // A JSON number becomes decimal text, so 1234 and "1234" name the same window. Any other type
  // makes get throw a JSON error, which HandleAutomationRequest answers as a malformed request.
  return window.is_number() ? std::to_string(window.get<std::uint64_t>()) : window.get<std::string>();
}

void AddWindowResolver(WindowResolver resolver) {
  std::lock_guard lock(extensions_mutex);
  resolvers.push_back(resolver);
}

namespace {

// Any window of the process: one a resolver names, or a live window by handle or top-level title.
HWND RequireWindow(const json& request) {
  std::string name = AutomationWindowName(request);
  std::vector<WindowResolver> tried;
  {
    std::lock_guard lock(extensions_mutex);
    // The resolvers are copied under the lock and called after it is released, so a slow resolver
    // does not hold up AddWindowResolver or request dispatch.
    tried = resolvers;
  }
  for (WindowResolver resolver : tried)
    if (auto hwnd = resolver(name)) return *hwnd;
  HWND hwnd = 0;
  // A number counts only while the registry still knows that handle. Names starting with "#" are
  // left to the resolvers (the dialog module reads them as template ids) and are never tried as
  // titles.
  if (auto handle = ParseAutomationNumber(name))
    hwnd = WindowRegistry::Instance().Find(*handle) ? *handle : 0;
  else if (!name.starts_with("#"))
    hwnd = WindowRegistry::Instance().FindTopLevel(name);
  if (hwnd == 0) NotFound("no window " + name);
  return hwnd;
}

json Tray(const json&) {
  json icons = json::array();
  for (const NotifyIcon& icon : NotifyIcons())
    icons.push_back({{"owner", FormatHandle(icon.owner)},
                     {"id", icon.id},
                     {"callback", icon.callback_message},
                     {"icon", icon.icon},
                     {"tip", icon.tip}});
  return {{"ok", true}, {"icons", icons}};
}

json TrayClick(const json& request) {
  static const std::map<std::string, IconClick> clicks{
      {"left", IconClick::kLeft}, {"right", IconClick::kRight}, {"double", IconClick::kDouble}};
  // The click defaults to "left" when the request gives none; an unknown word is a usage failure.
  auto click = clicks.find(request.value("click", std::string("left")));
  if (click == clicks.end()) Usage("click must be left, right or double");
  std::optional<UINT> id;
  if (request.contains("id")) id = request["id"].get<UINT>();
  switch (ClickNotifyIcon(click->second, id)) {
    case IconClickResult::kDelivered:
      return {{"ok", true}};
    case IconClickResult::kNoIcon:
      NotFound("no notification icon");
    case IconClickResult::kNoCallback:
      Failed("the icon has no callback message");
  }
  // Reached only if ClickNotifyIcon returns something outside the three cases, since each case
  // above returns or throws.
  Failed("unknown click result");
}

// A window's menu bar, read or acted on by its owner thread.
template <class Action>
void WithMenuBar(HWND hwnd, Action action) {
  bool found = false;
  // found is set from inside the owner-thread call, so the check afterwards can tell a window
  // without a menu bar from one whose action ran.
  CallOnOwnerThread(hwnd, [&] {
    if (Menu* menu = GetMenu(hwnd)) {
      found = true;
      action(*menu);
    }
  });
  if (!found) NotFound("window " + FormatHandle(hwnd) + " has no menu bar");
}

json MenuState(const json& request) {
  if (request.contains("window")) {
    HWND hwnd = RequireWindow(request);
    json items;
    WithMenuBar(hwnd, [&](const Menu& menu) { items = MenuJson(menu); });
    return {{"ok", true}, {"window", FormatHandle(hwnd)}, {"items", items}};
  }
  // Without a window the command reports the last of the open popups, and none open is not-found.
  auto popups = OpenPopups();
  if (popups.empty()) NotFound("no popup menu is open");
  return {{"ok", true}, {"owner", FormatHandle(popups.back().owner)}, {"items", MenuJson(*popups.back().menu)}};
}

json Choose(const json& request) {
  std::string key = request.at("item").get<std::string>();
  if (request.contains("window")) {
    HWND hwnd = RequireWindow(request);
    std::optional<UINT> command;
    bool enabled = false;
    // Only the item's id and enabled state are taken out of the owner-thread call. The WM_COMMAND
    // is then posted, not sent, so the request does not wait for the window to handle it.
    WithMenuBar(hwnd, [&](const Menu& menu) {
      if (const MenuItem* item = FindMenuItem(menu, key)) {
        command = item->id;
        enabled = item->IsEnabled();
      }
    });
    if (!command) NotFound("no menu item \"" + key + "\"");
    if (!enabled) Failed("menu item \"" + key + "\" is disabled");
    PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(*command, 0), 0);
    return {{"ok", true}, {"command", *command}};
  }
  switch (ChoosePopupItem(key)) {
    case ChooseResult::kChosen:
      return {{"ok", true}};
    case ChooseResult::kNoPopup:
      NotFound("no popup menu is open");
    case ChooseResult::kNoItem:
      NotFound("no menu item \"" + key + "\"");
    case ChooseResult::kDisabled:
      Failed("menu item \"" + key + "\" is disabled");
  }
  Failed("unknown choice result");
}

json Dismiss(const json&) {
  if (!DismissPopup()) NotFound("no popup menu is open");
  return {{"ok", true}};
}

// A password box shows '*' for each character, as on screen: whoever drives the page may type into
// it but never reads back what was typed.
json ElementJson(const HtmlElementState& element) {
  std::string value = element.value;
  if (element.type == "password") value.assign(value.size(), '*');
  return {{"tag", element.tag},       {"type", element.type},         {"value", value},
          {"checked", element.checked}, {"disabled", element.disabled}, {"text", element.text}};
}

json Html(const json& request) {
  HWND hwnd = RequireWindow(request);
  std::string action = request.at("action").get<std::string>();
  std::string id = request.value("id", std::string());
  std::string value = request.value("value", std::string());
  // Every action except "url" needs an element, form or address in "id". This is checked before
  // the view is touched.
  if (action != "url" && id.empty()) Usage("html " + action + " needs an element, form or URL");
  json reply = {{"ok", true}};
  // Failures inside the view callback are recorded and thrown only after WithHtmlView returns, so
  // "no HTML view" is reported first when the view is missing.
  std::optional<AutomationFailure> failure;
  bool has_view = WithHtmlView(hwnd, [&](HtmlView& view) {
    if (action == "url") {
      reply["url"] = view.Url();
    } else if (action == "get") {
      if (std::optional<HtmlElementState> element = view.Element(id))
        reply["element"] = ElementJson(*element);
      else
        failure = AutomationFailure{"not-found", "no element " + id};
    } else if (action == "set") {
      if (!view.Element(id)) failure = AutomationFailure{"not-found", "no element " + id};
      else if (!view.SetValue(id, value))
        failure = AutomationFailure{"failed", "element " + id + " takes no value"};
    } else if (action == "click") {
      if (!view.Element(id)) failure = AutomationFailure{"not-found", "no element " + id};
      else if (!view.Click(id)) failure = AutomationFailure{"failed", "element " + id + " is disabled"};
      // click, submit and navigate report the URL even when they fail, so the caller sees which
      // page the view ended on.
      reply["url"] = view.Url();
    } else if (action == "submit") {
      // A form without an id is named by its index among the page's forms.
      bool is_index = !id.empty() && id.size() <= 9 && id.find_first_not_of("0123456789") == std::string::npos;
      bool submitted = view.SubmitForm(std::string_view(id)) ||
                       (is_index && view.SubmitForm(static_cast<std::size_t>(std::stoul(id))));
      if (!submitted) failure = AutomationFailure{"not-found", "no form " + id + " to submit"};
      reply["url"] = view.Url();
    } else if (action == "navigate") {
      // The id is the address; an app: address reaches the view's owner as a page command.
      if (view.Navigate(id) == NavigateResult::kFailed)
        failure = AutomationFailure{"failed", "cannot load " + id + ": " + view.LoadError()};
      reply["url"] = view.Url();
    } else {
      failure = AutomationFailure{"usage", "html action must be url, get, set, click, submit or navigate"};
    }
  });
  if (!has_view) NotFound("window " + FormatHandle(hwnd) + " shows no HTML view");
  if (failure) throw *failure;
  return reply;
}

json TaskbarCreated(const json&) { return {{"ok", true}, {"windows", SimulateTaskbarCreated()}}; }

std::map<std::string, AutomationHandler>& Handlers() {
  // A function-local static, so the map exists whenever another module calls AddAutomationCommand;
  // every caller takes extensions_mutex around it.
  static std::map<std::string, AutomationHandler> handlers{
      {"tray", Tray},       {"tray-click", TrayClick}, {"menu", MenuState},
      {"choose", Choose},   {"dismiss", Dismiss},      {"html", Html},
      {"taskbar-created", TaskbarCreated},
  };
  return handlers;
}

}  // namespace

[[noreturn]] void NotFound(std::string text) { throw AutomationFailure{"not-found", std::move(text)}; }
[[noreturn]] void Failed(std::string text) { throw AutomationFailure{"failed", std::move(text)}; }
[[noreturn]] void Usage(std::string text) { throw AutomationFailure{"usage", std::move(text)}; }

void AddAutomationCommand(const std::string& name, AutomationHandler handler) {
  std::lock_guard lock(extensions_mutex);
  // Assigning by name replaces any handler already there, built-in ones included.
  Handlers()[name] = handler;
}

std::string FormatHandle(HWND hwnd) {
  char text[24];
  // Zero-padded to 16 digits: handle 0x1a2b prints as "0x0000000000001a2b", 18 characters, which
  // with the terminator fit the 24-byte buffer.
  std::snprintf(text, sizeof text, "0x%016" PRIx64, static_cast<std::uint64_t>(hwnd));
  return text;
}

json HandleAutomationRequest(const json& request) {
  try {
    // A command that is not a string makes get throw a JSON type error, which the second catch
    // turns into a usage reply.
    if (!request.is_object() || !request.contains("command")) Usage("a request is an object with a command");
    AutomationHandler handler = nullptr;
    {
      std::lock_guard lock(extensions_mutex);
      auto found = Handlers().find(request["command"].get<std::string>());
      if (found != Handlers().end()) handler = found->second;
    }
    if (!handler) Usage("unknown command " + request["command"].dump());
    // The handler is copied under the lock and called outside it, so a handler may itself add
    // commands or resolvers.
    return handler(request);
  } catch (const AutomationFailure& failure) {
    return {{"ok", false}, {"status", failure.status}, {"error", failure.text}};
  } catch (const json::exception& e) {
    return {{"ok", false}, {"status", "usage"}, {"error", std::string("malformed request: ") + e.what()}};
  }
}

}  // namespace framework
