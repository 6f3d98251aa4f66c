#pragma once
// A read-only picture of this process's live dialogs and message boxes and their controls, for
// automation and for tests. Every dialog (dialog.h) and message box (message_box.h) registers
// itself while its window exists; SnapshotWindows copies their state as it is at that moment.
//
// Threads: callable from any thread. It never sends a message and never waits for a dialog's
// owner thread (the model keeps its state under a process-wide lock that the owner takes only for
// short updates), so a snapshot is available even while the owner is busy or blocked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/message.h"
#include "framework/ui/ui_rect.h"

namespace framework {

enum class ControlKind {
  kStatic,       // text or picture (image_id)
  kButton,       // push button (the default button has is_default)
  kCheckBox,
  kRadioButton,
  kGroupBox,
  kEdit,
  kListBox,
  kComboBox,
  kTreeView,
  kStatusBar,
  kOther,        // a class the model keeps only as a placeholder (e.g. the HTML view's host)
};

// "static", "button", "checkbox", "radio", "groupbox", "edit", "listbox", "combobox", "tree",
// "statusbar", "other".
std::string_view ControlKindName(ControlKind kind);

// One tree view item in the visible walk (children of collapsed items are left out).
struct TreeItemSnapshot {
  std::string text;
  int level = 0;          // 0 for a root item
  bool has_children = false;
  bool expanded = false;

  bool operator==(const TreeItemSnapshot&) const = default;
};

// A control painted with colours and a font of its own instead of the dialog's; colours are
// 0x00BBGGRR, as Windows' COLORREF.
struct ControlAppearance {
  std::uint32_t text_color = 0;
  std::uint32_t background_color = 0;
  std::string font_face;
  int font_height = 0;  // negative: a character height in pixels
  bool bold = false;

  bool operator==(const ControlAppearance&) const = default;
};

struct ControlSnapshot {
  HWND hwnd = 0;
  int id = -1;
  ControlKind kind = ControlKind::kOther;
  std::string class_name;  // the template's window class ("BUTTON", "SysTreeView32", ...)
  std::string text;        // an edit with the password style shows its text as '*'s
  RECT rect;               // pixels, in the dialog's client coordinates
  std::uint32_t style = 0;
  bool visible = true;
  bool enabled = true;
  bool checked = false;    // check boxes and radio buttons
  bool is_default = false; // the default push button
  bool focused = false;    // the dialog's focus control
  // List and combo box: the strings in display order; tree view: the visible walk's texts;
  // status bar: each part's text.
  std::vector<std::string> items;
  // Index into `items` of the selected entry, -1 for none.
  int selection = -1;
  std::vector<TreeItemSnapshot> tree;  // tree view only: the visible walk with levels
  std::vector<int> part_edges;         // status bar only: each part's right edge (-1: to the end)
  std::uint32_t image_id = 0;          // a static picture's resource id
  std::optional<ControlAppearance> appearance;  // absent: the dialog's colours and font

  bool operator==(const ControlSnapshot&) const = default;
};

enum class WindowKind { kDialog, kMessageBox };

struct WindowSnapshot {
  HWND hwnd = 0;
  WindowKind kind = WindowKind::kDialog;
  std::string title;
  std::uint32_t style = 0;        // the window style (WS_CAPTION, WS_SYSMENU, ...)
  std::uint32_t template_id = 0;  // 0 for a dialog not built from a template and message boxes
  bool visible = false;
  bool enabled = true;             // false while the window is disabled (the owner of a modal dialog)
  bool modal = false;
  std::uint64_t owner_thread = 0;  // the owner thread's kernel thread id (gettid)
  RECT rect;                       // pixels, screen coordinates
  RECT client_rect;                // the client area (inside caption, menu bar and frame), screen
  std::vector<ControlSnapshot> controls;  // in creation (tab) order
  // Message boxes: the message text and icon ("", "error", "question", "warning", "information").
  std::string message;
  std::string icon;

  bool operator==(const WindowSnapshot&) const = default;
};

// Every live dialog and message box of this process, in creation order. These two read the list
// of live dialogs and are defined beside it (dialog.cpp).
std::vector<WindowSnapshot> SnapshotWindows();
// One of them by handle; nullopt when `hwnd` is not a live dialog or message box of this process.
std::optional<WindowSnapshot> SnapshotWindow(HWND hwnd);

}  // namespace framework
