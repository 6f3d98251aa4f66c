/*
 * Keeps the model's window state in memory: style, extended style, rectangle, parent and liveness,
 * all guarded by the single process-wide mutex from UiStateLock. Writes go through UiStateChange,
 * which tells the backend when it lets the lock go; reads take the plain lock and copy. Screen
 * positions come from walking parent_ up to the top-level window, adding each level's offset and
 * frame insets. The free functions resolve an HWND through FromHandle, which accepts only windows
 * of the calling thread, and then use the member forms.
 */
#include "framework/ui/ui_window.h"

#include <algorithm>

#include "framework/core/thread_queue.h"
#include "framework/core/window_registry.h"
#include "framework/ui/window_styles.h"

namespace framework {

// The function-local static gives one mutex for the whole process, created on first use; the
// returned lock is already held.
std::unique_lock<std::mutex> UiStateLock() {
  static std::mutex mutex;
  return std::unique_lock<std::mutex>(mutex);
}

// The lock is not held across Create, since it must never span a handler. handle_ and alive_ are
// set only after Create succeeds, so after a failure SetWindowPos keeps returning false.
bool UiWindow::CreateUiWindow(const std::string& text, UiWindow* parent, std::uint32_t style,
                              std::uint32_t ex_style, const RECT& position) {
  {
    UiStateChange change;
    style_ = style;
    ex_style_ = ex_style;
    position_ = position;
    parent_ = parent;
  }
  if (!Create(text, parent ? parent->hwnd() : 0)) return false;
  UiStateChange change;
  handle_ = hwnd();
  alive_ = true;
  return true;
}

LRESULT UiWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Clearing alive_ on WM_DESTROY makes later SetWindowPos calls on this object return false.
  if (message == WM_DESTROY) {
    UiStateChange change;
    alive_ = false;
  }
  return Window::WindowProc(message, wParam, lParam);
}

std::uint32_t UiWindow::style() const {
  auto lock = UiStateLock();
  return style_;
}

std::uint32_t UiWindow::ex_style() const {
  auto lock = UiStateLock();
  return ex_style_;
}

// Removal is applied before addition, so a bit in both masks ends up set: style 0x5 with remove
// 0x4 and add 0x4 stays 0x5.
void UiWindow::ModifyStyle(std::uint32_t remove, std::uint32_t add) {
  UiStateChange change;
  style_ = (style_ & ~remove) | add;
}

void UiWindow::ModifyStyleEx(std::uint32_t remove, std::uint32_t add) {
  UiStateChange change;
  ex_style_ = (ex_style_ & ~remove) | add;
}

void UiWindow::ShowWindow(int command) {
  command == SW_HIDE ? ModifyStyle(WS_VISIBLE, 0) : ModifyStyle(0, WS_VISIBLE);
}

bool UiWindow::IsVisible() const { return (style() & WS_VISIBLE) != 0; }

void UiWindow::EnableWindow(bool enable) {
  enable ? ModifyStyle(WS_DISABLED, 0) : ModifyStyle(0, WS_DISABLED);
}

bool UiWindow::IsEnabled() const { return (style() & WS_DISABLED) == 0; }

bool UiWindow::IsTopmost() const { return (ex_style() & WS_EX_TOPMOST) != 0; }

RECT UiWindow::Position() const {
  auto lock = UiStateLock();
  return position_;
}

// Gives the screen x of this window's client origin. A dialog at left 100 with an 8-pixel frame
// has its origin at 108; a control at left 10 inside it starts at 118.
int UiWindow::ScreenLeftLocked() const {
  int left = position_.left + NonClientInsets().left;
  return parent_ ? left + parent_->ScreenLeftLocked() : left;
}

int UiWindow::ScreenTopLocked() const {
  int top = position_.top + NonClientInsets().top;
  return parent_ ? top + parent_->ScreenTopLocked() : top;
}

// The parent's client origin plus this window's own position, without this window's insets; the
// width and height come unchanged from position_.
RECT UiWindow::WindowRectLocked() const {
  int left = parent_ ? parent_->ScreenLeftLocked() + position_.left : position_.left;
  int top = parent_ ? parent_->ScreenTopLocked() + position_.top : position_.top;
  return {left, top, left + position_.Width(), top + position_.Height()};
}

RECT UiWindow::GetWindowRect() const {
  auto lock = UiStateLock();
  return WindowRectLocked();
}

// Width and height shrink by the insets and are clamped at 0, so a window smaller than its frame
// reports an empty client area.
RECT UiWindow::GetClientRect() const {
  auto lock = UiStateLock();
  RECT insets = NonClientInsets();
  return {0, 0, std::max(0, position_.Width() - insets.left - insets.right),
          std::max(0, position_.Height() - insets.top - insets.bottom)};
}

// resized is decided under the lock, but OnSizeChanged runs only after the UiStateChange has let
// the lock go.
bool UiWindow::SetWindowPos(HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  bool resized = false;
  {
    UiStateChange change;
    if (!alive_) return false;
    // Moving keeps the old size: {10,10,110,60} moved to (0,0) becomes {0,0,100,50}.
    if (!(flags & SWP_NOMOVE)) {
      position_ = {x, y, x + position_.Width(), y + position_.Height()};
    }
    if (!(flags & SWP_NOSIZE)) {
      resized = cx != position_.Width() || cy != position_.Height();
      position_.right = position_.left + std::max(0, cx);
      position_.bottom = position_.top + std::max(0, cy);
    }
    // Only HWND_TOPMOST and HWND_NOTOPMOST change the topmost bit; HWND_TOP and other values leave
    // it as it is.
    if (!(flags & SWP_NOZORDER)) {
      if (insert_after == HWND_TOPMOST) ex_style_ |= WS_EX_TOPMOST;
      if (insert_after == HWND_NOTOPMOST) ex_style_ &= ~WS_EX_TOPMOST;
    }
    if (flags & SWP_SHOWWINDOW) style_ |= WS_VISIBLE;
    // When both flags are given, hide is applied last and wins.
    if (flags & SWP_HIDEWINDOW) style_ &= ~WS_VISIBLE;
  }
  if (resized) OnSizeChanged();
  return true;
}

// Null for an unknown handle, a record without an object, a window owned by another thread, or an
// object that is not a UiWindow.
UiWindow* FromHandle(HWND hwnd) {
  auto record = WindowRegistry::Instance().Find(hwnd);
  if (!record || record->object == nullptr || record->owner.get() != ThreadQueue::CurrentIfExists())
    return nullptr;
  return dynamic_cast<UiWindow*>(record->object);
}

bool ShowWindow(HWND hwnd, int command) {
  UiWindow* window = FromHandle(hwnd);
  if (window) window->ShowWindow(command);
  return window != nullptr;
}

bool EnableWindow(HWND hwnd, bool enable) {
  UiWindow* window = FromHandle(hwnd);
  if (window) window->EnableWindow(enable);
  return window != nullptr;
}

bool IsWindowVisible(HWND hwnd) {
  // Walks up to the top-level window. Any hidden level gives false, and reaching a visible window
  // with no parent gives true; an unknown handle skips the loop and gives false.
  for (UiWindow* window = FromHandle(hwnd); window; window = window->parent_window()) {
    if (!window->IsVisible()) return false;
    if (!window->parent_window()) return true;
  }
  return false;
}

bool IsWindowEnabled(HWND hwnd) {
  UiWindow* window = FromHandle(hwnd);
  return window && window->IsEnabled();
}

bool GetWindowRect(HWND hwnd, RECT& rect) {
  UiWindow* window = FromHandle(hwnd);
  if (window) rect = window->GetWindowRect();
  return window != nullptr;
}

bool GetClientRect(HWND hwnd, RECT& rect) {
  UiWindow* window = FromHandle(hwnd);
  if (window) rect = window->GetClientRect();
  return window != nullptr;
}

bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  UiWindow* window = FromHandle(hwnd);
  return window && window->SetWindowPos(insert_after, x, y, cx, cy, flags);
}

namespace {

bool ClientOrigin(HWND hwnd, int& left, int& top) {
  UiWindow* window = FromHandle(hwnd);
  if (!window) return false;
  RECT outer = window->GetWindowRect();
  RECT insets = window->NonClientInsets();
  left = outer.left + insets.left;
  top = outer.top + insets.top;
  return true;
}

// sign 1 adds the client origin and -1 subtracts it: with origin (108, 40), client {0,0,20,10}
// becomes screen {108,40,128,50}.
bool Offset(HWND hwnd, RECT& rect, int sign) {
  int left = 0;
  int top = 0;
  if (!ClientOrigin(hwnd, left, top)) return false;
  rect = {rect.left + sign * left, rect.top + sign * top, rect.right + sign * left,
          rect.bottom + sign * top};
  return true;
}

}  // namespace

bool ScreenToClient(HWND hwnd, RECT& rect) { return Offset(hwnd, rect, -1); }
bool ClientToScreen(HWND hwnd, RECT& rect) { return Offset(hwnd, rect, 1); }

}  // namespace framework
