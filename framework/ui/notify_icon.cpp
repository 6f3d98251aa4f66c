/*
 * Keeps this process's tray icons in one mutex-guarded vector, in the order they were added. Each
 * public entry point locks it, drops icons whose owner window is no longer alive, and then reads
 * or changes it. Shell_NotifyIcon sends add, modify and delete through ChangeIcons and reports a
 * UI change only when the change succeeded. ClickNotifyIcon copies the target icon under the lock
 * and posts its callback messages after releasing it. SimulateTaskbarCreated empties the list,
 * then posts the registered "TaskbarCreated" message to the registry's children of window 0.
 */
#include "framework/ui/notify_icon.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "framework/core/find_window.h"
#include "framework/core/registered_message.h"
#include "framework/core/send_message.h"
#include "framework/core/ui_changes.h"
#include "framework/core/window_registry.h"

namespace framework {
namespace {

// Guards `icons`; every function below that touches the vector holds it.
std::mutex icons_mutex;
std::vector<NotifyIcon> icons;  // in the order added

// Caller holds icons_mutex. An icon is keyed by the (owner, id) pair, so id 1 under two owners is
// two separate icons.
std::vector<NotifyIcon>::iterator FindIcon(HWND owner, UINT id) {
  return std::find_if(icons.begin(), icons.end(),
                      [&](const NotifyIcon& icon) { return icon.owner == owner && icon.id == id; });
}

// Caller holds icons_mutex. Running this before every lookup means a dead owner's icon can't be
// changed or clicked, and its (owner, id) pair is free for a new NIM_ADD.
void PruneDeadOwners() {
  std::erase_if(icons, [](const NotifyIcon& icon) { return !IsWindow(icon.owner); });
}

// Copies only the fields uFlags names. An added icon starts from zeros, so its unflagged fields
// stay 0 or empty, while NIM_MODIFY keeps the old values of unflagged fields.
void Apply(NotifyIcon& icon, const NOTIFYICONDATA& data) {
  if (data.uFlags & NIF_MESSAGE) icon.callback_message = data.uCallbackMessage;
  if (data.uFlags & NIF_ICON) icon.icon = data.hIcon;
  // The tip is read up to its NUL but never past the array, whatever the caller left in it.
  if (data.uFlags & NIF_TIP) icon.tip.assign(data.szTip, strnlen(data.szTip, sizeof data.szTip - 1));
}

std::vector<UINT> ClickSequence(IconClick click) {
  switch (click) {
    case IconClick::kLeft:
      return {WM_LBUTTONDOWN, WM_LBUTTONUP};
    case IconClick::kRight:
      return {WM_RBUTTONDOWN, WM_RBUTTONUP};
    case IconClick::kDouble:
      return {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP};
  }
  // Reached only for a value outside the enumerators; the empty sequence means nothing is posted.
  return {};
}


// Caller must not hold icons_mutex. Any message other than the three NIM_ values fails without
// touching the list.
bool ChangeIcons(DWORD message, const NOTIFYICONDATA& data) {
  std::lock_guard lock(icons_mutex);
  PruneDeadOwners();
  auto existing = FindIcon(data.hWnd, data.uID);
  switch (message) {
    case NIM_ADD: {
      if (existing != icons.end() || !IsWindow(data.hWnd)) return false;
      // Fields in order: owner, id, callback message, icon, tip.
      NotifyIcon icon{data.hWnd, data.uID, 0, 0, {}};
      Apply(icon, data);
      icons.push_back(std::move(icon));
      return true;
    }
    case NIM_MODIFY:
      if (existing == icons.end()) return false;
      Apply(*existing, data);
      return true;
    case NIM_DELETE:
      if (existing == icons.end()) return false;
      icons.erase(existing);
      return true;
    default:
      return false;
  }
}

}  // namespace

// NoteUiChange runs only after a successful change, so rejected calls signal nothing.
bool Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA& data) {
  if (!ChangeIcons(message, data)) return false;
  NoteUiChange();
  return true;
}

std::vector<NotifyIcon> NotifyIcons() {
  std::lock_guard lock(icons_mutex);
  PruneDeadOwners();
  return icons;
}

// Without an id the first icon in added order is used; with one, the first icon carrying that id
// under any owner. The icon is copied so the posts happen outside the lock.
IconClickResult ClickNotifyIcon(IconClick click, std::optional<UINT> id) {
  NotifyIcon target;
  {
    std::lock_guard lock(icons_mutex);
    PruneDeadOwners();
    auto it = id ? std::find_if(icons.begin(), icons.end(), [&](const NotifyIcon& i) { return i.id == *id; })
                 : icons.begin();
    if (it == icons.end()) return IconClickResult::kNoIcon;
    target = *it;
  }
  if (target.callback_message == 0) return IconClickResult::kNoCallback;
  for (UINT mouse : ClickSequence(click))
    PostMessage(target.owner, target.callback_message, target.id, static_cast<LPARAM>(mouse));
  return IconClickResult::kDelivered;
}

// The list is emptied before the message goes out, so owners answering it with NIM_ADD are not
// refused as duplicates. The count is the number of PostMessage calls that returned true.
int SimulateTaskbarCreated() {
  {
    std::lock_guard lock(icons_mutex);
    icons.clear();
  }
  NoteUiChange();
  UINT message = RegisterWindowMessage("TaskbarCreated");
  int reached = 0;
  for (HWND hwnd : WindowRegistry::Instance().Children(0))
    if (PostMessage(hwnd, message)) ++reached;
  return reached;
}

}  // namespace framework
