#pragma once
// The notification-area (tray) icons of this process, as a model. A program adds, changes and
// removes its icons with Shell_NotifyIcon and a NOTIFYICONDATA record; the icons are kept in a
// process-wide registry that the automation endpoint lists and clicks.
//
// A click reaches the icon's owner window as its callback message, wParam = the icon id and
// lParam = the mouse message, posted (the shell posts them) in the order Windows produces them:
//   left:   WM_LBUTTONDOWN, WM_LBUTTONUP
//   right:  WM_RBUTTONDOWN, WM_RBUTTONUP
//   double: WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP
// (a double click is the first click followed by the double-click message and its release).
//
// "TaskbarCreated": when the shell's taskbar is recreated it has forgotten every icon; programs
// learn it from the registered message "TaskbarCreated", posted to every top-level window, and add
// their icons again. SimulateTaskbarCreated does both for this process.
//
// Threads: every function is thread-safe.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/message.h"

namespace framework {

// Mouse messages of the icon callback (with the Windows values).
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;

inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;
inline constexpr UINT NIF_MESSAGE = 0x1;
inline constexpr UINT NIF_ICON = 0x2;
inline constexpr UINT NIF_TIP = 0x4;

// An icon resource id of the application's resource module, or another icon handle.
using HICON = std::uintptr_t;

// The record size the system fills in (the shell's version-2 record).
inline constexpr DWORD kNotifyIconDataSize = 488;

struct NOTIFYICONDATA {
  DWORD cbSize = kNotifyIconDataSize;
  HWND hWnd = 0;  // the owner: receives the callback message
  UINT uID = 0;   // the icon id, unique per owner
  UINT uFlags = 0;  // which of the next three fields are valid (NIF_...)
  UINT uCallbackMessage = 0;
  HICON hIcon = 0;
  char szTip[64] = {};  // NUL-terminated, at most 63 characters
};

// Adds (NIM_ADD), changes (NIM_MODIFY: the fields named by uFlags) or removes (NIM_DELETE) the
// icon (hWnd, uID). False when adding an icon that exists, changing or removing one that does not,
// or adding one for a window that is not alive.
bool Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA& data);

// An icon as the shell shows it.
struct NotifyIcon {
  HWND owner = 0;
  UINT id = 0;
  UINT callback_message = 0;  // 0 when no NIF_MESSAGE was given
  HICON icon = 0;
  std::string tip;

  bool operator==(const NotifyIcon&) const = default;
};
// This process's icons in the order they were added; icons whose owner window is gone are
// dropped (as the shell drops them when the pointer passes over them).
std::vector<NotifyIcon> NotifyIcons();

enum class IconClick { kLeft, kRight, kDouble };
enum class IconClickResult { kDelivered, kNoIcon, kNoCallback };
// Posts the click's callback messages to the owner of the icon with id `id` (the first icon when
// none is given).
IconClickResult ClickNotifyIcon(IconClick click, std::optional<UINT> id = std::nullopt);

// The shell's taskbar was recreated: forgets this process's icons and posts "TaskbarCreated" to
// each of its top-level windows. Returns the number of windows it was posted to.
int SimulateTaskbarCreated();

}  // namespace framework
