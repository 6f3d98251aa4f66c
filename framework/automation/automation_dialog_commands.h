#pragma once
// The automation commands for dialogs and message boxes (ui_snapshot.h, ui_input.h):
//   {"command": "list"}                                     live dialogs and message boxes
//   {"command": "controls", "window": W}                    one window with its controls
//   {"command": "click",  "window": W, "id": N}
//   {"command": "type",   "window": W, "id": N, "text": T}
//   {"command": "select", "window": W, "id": N, "item": T}  item text, else a decimal index
//   {"command": "check",  "window": W, "id": N, "checked": B}
//   {"command": "key",    "window": W, "key": "enter"|"escape"}
//   {"command": "answer", "window": W, "button": N}         ends a message box
// and a window resolver naming dialogs by handle, "#template" or title.
//
// A program with dialogs calls StartUiAutomation (instead of StartAutomationEndpoint) once its UI
// exists. Thread-safe; idempotent.
namespace framework {

void AddDialogAutomationCommands();
// AddDialogAutomationCommands, then StartAutomationEndpoint; its result.
bool StartUiAutomation();

}  // namespace framework
