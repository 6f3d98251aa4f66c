/*
 * Adds the dialog and message-box commands to the automation endpoint, together with a resolver
 * that lets other commands name such windows. Each request works on a fresh snapshot of the
 * process's dialogs and message boxes. The window is found by handle, "#template" or title, and
 * the control is checked against the snapshot. The action then goes through the ui_input functions
 * by window handle and control id. Registration happens once however often it is called, and
 * StartUiAutomation registers before starting the endpoint.
 */
#include "framework/automation/automation_dialog_commands.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "framework/automation/automation_commands.h"
#include "framework/automation/automation_endpoint.h"
#include "framework/core/window_registry.h"
#include "framework/ui/ui_input.h"
#include "framework/ui/ui_snapshot.h"

namespace framework {
namespace {

using nlohmann::json;

// The rectangle becomes a four-number array: left, top, right, bottom.
json RectJson(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

json WindowJson(const WindowSnapshot& window) {
  json out = {{"hwnd", FormatHandle(window.hwnd)},
              {"kind", window.kind == WindowKind::kDialog ? "dialog" : "messagebox"},
              {"title", window.title},
              {"template", window.template_id},
              {"visible", window.visible},
              {"modal", window.modal},
              {"owner_thread", window.owner_thread},
              {"rect", RectJson(window.rect)}};
  // Only message boxes carry message text and an icon, so dialogs omit these keys.
  if (window.kind == WindowKind::kMessageBox) {
    out["message"] = window.message;
    out["icon"] = window.icon;
  }
  return out;
}

json ControlJson(const ControlSnapshot& control) {
  return {{"id", control.id},
          {"kind", std::string(ControlKindName(control.kind))},
          {"text", control.text},
          {"visible", control.visible},
          {"enabled", control.enabled},
          {"checked", control.checked},
          {"default", control.is_default},
          {"items", control.items},
          {"selection", control.selection},
          {"rect", RectJson(control.rect)}};
}


// A dialog or message box by handle, "#template" or title.
std::optional<WindowSnapshot> FindDialog(const std::string& name) {
  // A name that parses as a number is only ever taken as a handle, so a dialog titled "42" cannot
  // be found by that title.
  if (auto handle = ParseAutomationNumber(name)) return SnapshotWindow(*handle);
  std::optional<std::uint64_t> template_id;
  if (name.starts_with("#")) {
    template_id = ParseAutomationNumber(name.substr(1));
    // "#12" and "#0xC" both name template 12, while "#abc" is a usage failure rather than a title
    // lookup.
    if (!template_id) Usage("bad template id: " + name);
  }
  for (WindowSnapshot& window : SnapshotWindows()) {
    // The first match in snapshot order wins when several windows share a template or title.
    if (template_id ? window.template_id == *template_id : EqualsIgnoringCase(window.title, name))
      return std::move(window);
  }
  return std::nullopt;
}

WindowSnapshot RequireDialog(const json& request) {
  std::string name = AutomationWindowName(request);
  auto dialog = FindDialog(name);
  if (!dialog) NotFound("no dialog or message box " + name);
  return *dialog;
}


const ControlSnapshot& RequireControl(const WindowSnapshot& window, int id) {
  for (const ControlSnapshot& control : window.controls)
    if (control.id == id) return control;
  // Reached only when no control in the snapshot has the id, and NotFound throws, so nothing
  // follows.
  NotFound("no control " + std::to_string(id) + " in " + FormatHandle(window.hwnd));
}

// Runs a ui_input action on a control that must exist; "failed" when the control refuses.
template <class Action>
json ControlAction(const json& request, Action action) {
  WindowSnapshot window = RequireDialog(request);
  int id = request.at("id").get<int>();
  // The snapshot check only makes a missing id a not-found reply instead of a refused input; the
  // action itself addresses the control by id.
  RequireControl(window, id);
  if (!action(window.hwnd, id)) Failed("control " + std::to_string(id) + " refused the input");
  return {{"ok", true}};
}

json List(const json&) {
  json windows = json::array();
  for (const WindowSnapshot& window : SnapshotWindows()) windows.push_back(WindowJson(window));
  return {{"ok", true}, {"windows", windows}};
}

json Controls(const json& request) {
  WindowSnapshot window = RequireDialog(request);
  json controls = json::array();
  for (const ControlSnapshot& control : window.controls) controls.push_back(ControlJson(control));
  return {{"ok", true}, {"window", WindowJson(window)}, {"controls", controls}};
}

json Click(const json& request) { return ControlAction(request, ClickControl); }

json Type(const json& request) {
  std::string text = request.at("text").get<std::string>();
  return ControlAction(request, [&](HWND hwnd, int id) { return SetControlText(hwnd, id, text); });
}

json Select(const json& request) {
  std::string item = request.at("item").get<std::string>();
  WindowSnapshot window = RequireDialog(request);
  const ControlSnapshot& control = RequireControl(window, request.at("id").get<int>());
  // An item's text is tried before a number. With items {"1", "2"}, "2" selects the item whose
  // text is "2"; with items {"a", "b"}, "1" selects index 1.
  bool is_text = std::find(control.items.begin(), control.items.end(), item) != control.items.end();
  auto index = ParseAutomationNumber(item);
  if (!is_text && !index) NotFound("no item \"" + item + "\"");
  bool done = is_text ? SelectItem(window.hwnd, control.id, item)
                      : SelectItem(window.hwnd, control.id, static_cast<int>(*index));
  if (!done) Failed("control " + std::to_string(control.id) + " refused the selection");
  return {{"ok", true}};
}

json Check(const json& request) {
  bool checked = request.at("checked").get<bool>();
  return ControlAction(request, [&](HWND hwnd, int id) { return CheckControl(hwnd, id, checked); });
}

json Key(const json& request) {
  static const std::map<std::string, DialogKey> keys{{"enter", DialogKey::kEnter},
                                                     {"escape", DialogKey::kEscape}};
  // The key is checked before the dialog is looked up, so a bad key is a usage failure even when
  // no dialog matches.
  auto key = keys.find(request.at("key").get<std::string>());
  if (key == keys.end()) Usage("key must be enter or escape");
  WindowSnapshot window = RequireDialog(request);
  if (!PressKey(window.hwnd, key->second)) Failed("the window refused the key");
  return {{"ok", true}};
}

json Answer(const json& request) {
  WindowSnapshot window = RequireDialog(request);
  // Only message boxes take "answer", and a dialog is a "failed" reply rather than not-found.
  if (window.kind != WindowKind::kMessageBox) Failed(FormatHandle(window.hwnd) + " is not a message box");
  int button = request.at("button").get<int>();
  if (!AnswerMessageBox(window.hwnd, button))
    NotFound("the message box has no button " + std::to_string(button));
  return {{"ok", true}};
}


// Registered as a window resolver, so commands such as "menu" and "html" accept the same names as
// the dialog commands. A bad "#..." id throws a usage failure from inside that lookup.
std::optional<HWND> ResolveDialog(const std::string& name) {
  auto dialog = FindDialog(name);
  return dialog ? std::optional<HWND>(dialog->hwnd) : std::nullopt;
}

}  // namespace

void AddDialogAutomationCommands() {
  // call_once keeps repeated calls, StartUiAutomation's included, from registering the resolver
  // and commands twice.
  static std::once_flag once;
  std::call_once(once, [] {
    AddWindowResolver(ResolveDialog);
    const std::pair<const char*, AutomationHandler> commands[] = {
        {"list", List},     {"controls", Controls}, {"click", Click},   {"type", Type},
        {"select", Select}, {"check", Check},       {"key", Key},       {"answer", Answer}};
    for (const auto& [name, handler] : commands) AddAutomationCommand(name, handler);
  });
}

bool StartUiAutomation() {
  AddDialogAutomationCommands();
  // The commands are added before the endpoint starts, so its first request already finds them.
  return StartAutomationEndpoint();
}

}  // namespace framework
