#pragma once
// The requests the automation endpoint serves, as JSON objects (one per line on the socket):
//
//   {"command": "tray"}                                   the notification icons
//   {"command": "tray-click", "click": "left"|"right"|"double" [, "id": N]}
//   {"command": "menu"}                                   the open popup menu
//   {"command": "menu", "window": W}                      a window's menu bar
//   {"command": "choose", "item": T [, "window": W]}      popup item, or menu-bar command
//   {"command": "dismiss"}                                closes the open popup
//   {"command": "html", "window": W, "action": "url"|"get"|"set"|"click"|"submit"
//                [, "id": E] [, "value": V]}
//   {"command": "taskbar-created"}
//
// The dialog commands (list, controls, click, type, select, check, key, answer) are added by
// automation_dialog_commands.h.
//
// W names a window: first as the added window resolvers read it (dialogs: by handle, "#template"
// or title), else by handle (a JSON number, or text "0x..." hexadecimal or decimal digits) or by
// the title of a top-level window of the process (ASCII case-insensitive).
//
// Password inputs and password edits give out '*' for each character of their text, never the
// text itself; typing into them works as for any other.
//
// Replies: {"ok": true, ...} or {"ok": false, "status": S, "error": text} where S is
// "not-found" (no such window, control, item, icon or popup in this process), "failed" (it exists
// but refused the action) or "usage" (a malformed request). Handles are written as "0x" and 16
// hexadecimal digits.
//
// Threads: every function is thread-safe. HandleAutomationRequest must not run on the owner
// thread of a window it acts on while that thread holds a UI lock; actions are marshalled to the
// owner threads (owner_thread_call.h).
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/core/message.h"

namespace framework {

nlohmann::json HandleAutomationRequest(const nlohmann::json& request);

// -- For the modules that add commands. --

// What a handler throws to answer with an error reply.
struct AutomationFailure {
  std::string status;  // "not-found", "failed" or "usage"
  std::string text;
};
[[noreturn]] void NotFound(std::string text);
[[noreturn]] void Failed(std::string text);
[[noreturn]] void Usage(std::string text);

// A command's handler: the reply for `request` (which holds "command"), or AutomationFailure.
using AutomationHandler = nlohmann::json (*)(const nlohmann::json& request);
void AddAutomationCommand(const std::string& name, AutomationHandler handler);
// The window a name stands for, or nullopt when the resolver does not know it.
using WindowResolver = std::optional<HWND> (*)(const std::string& name);
void AddWindowResolver(WindowResolver resolver);

// The request's "window" as text; a usage failure when it has none.
std::string AutomationWindowName(const nlohmann::json& request);
// A decimal or "0x" hexadecimal number, or nullopt.
std::optional<std::uint64_t> ParseAutomationNumber(const std::string& text);

// "0x" and 16 hexadecimal digits.
std::string FormatHandle(HWND hwnd);

}  // namespace framework
