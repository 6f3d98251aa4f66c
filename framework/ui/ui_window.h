#pragma once
// The common part of the dialog model's windows (dialogs, message boxes and their controls):
// style, position, visibility and enabled state, kept in memory for the backends to render.
//
// Threads: the state changes only on the owner thread; every change and every read takes the
// process-wide UI state lock (UiStateLock), so that a snapshot (ui_snapshot.h) can read it from any
// thread. The lock is held only for short copies and never while a handler runs.
//
// Coordinates: a top-level window's rectangle is in screen pixels; a child's is in its parent's
// client coordinates. The headless screen is kScreenWidth x kScreenHeight.
#include <cstdint>
#include <mutex>
#include <string>

#include "framework/core/message.h"
#include "framework/core/ui_changes.h"
#include "framework/core/window.h"
#include "framework/ui/ui_rect.h"

namespace framework {

inline constexpr int kScreenWidth = 1024;
inline constexpr int kScreenHeight = 768;

// SetWindowPos: the z-order places and the flags, with the Windows values.
inline const HWND HWND_TOP = 0;
inline const HWND HWND_TOPMOST = static_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = static_cast<HWND>(-2);
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;

// The lock guarding every UI window's state in this process.
std::unique_lock<std::mutex> UiStateLock();

// Holds the UI state lock for a change of what is drawn; letting it go tells the backend
// (core/ui_changes.h).
class UiStateChange {
 public:
  UiStateChange() : lock_(UiStateLock()) {}
  ~UiStateChange() {
    lock_.unlock();
    NoteUiChange();
  }
  UiStateChange(const UiStateChange&) = delete;
  UiStateChange& operator=(const UiStateChange&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

class UiWindow : public Window {
 public:
  std::uint32_t style() const;
  std::uint32_t ex_style() const;
  void ModifyStyle(std::uint32_t remove, std::uint32_t add);
  void ModifyStyleEx(std::uint32_t remove, std::uint32_t add);

  // The window's own WS_VISIBLE and WS_DISABLED state.
  void ShowWindow(int command);
  bool IsVisible() const;
  void EnableWindow(bool enable);
  bool IsEnabled() const;
  bool IsTopmost() const;

  // The rectangle in the parent's client coordinates (screen coordinates for a top-level window).
  RECT Position() const;
  // Screen coordinates, as GetWindowRect.
  RECT GetWindowRect() const;
  // The client area: (0, 0) to its width and height.
  RECT GetClientRect() const;
  // Moves and sizes as Windows' SetWindowPos (x, y, cx, cy in the parent's client coordinates).
  // Always succeeds for a live window; false when the window is gone.
  bool SetWindowPos(HWND insert_after, int x, int y, int cx, int cy, UINT flags);

  // The frame around the client area (left, top, right, bottom thicknesses). Called with the UI
  // state lock held: it must not take it.
  virtual RECT NonClientInsets() const { return {}; }
  UiWindow* parent_window() const { return parent_; }

 protected:
  // Creates the window as a child of `parent` (null for a top-level window).
  bool CreateUiWindow(const std::string& text, UiWindow* parent, std::uint32_t style,
                      std::uint32_t ex_style, const RECT& position);
  // Called on the owner thread after the size changed.
  virtual void OnSizeChanged() {}
  // The client-coordinate origin of this window on the screen (caller holds the lock).
  int ScreenLeftLocked() const;
  int ScreenTopLocked() const;
  RECT WindowRectLocked() const;

  // Guarded by UiStateLock.
  std::uint32_t style_ = 0;
  std::uint32_t ex_style_ = 0;
  RECT position_;
  HWND handle_ = 0;  // hwnd() as created, readable under the lock from other threads
  bool alive_ = false;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  UiWindow* parent_ = nullptr;
};

// The model window of this process behind `hwnd`, when it belongs to the calling thread; else null.
UiWindow* FromHandle(HWND hwnd);

// The free-function forms, for a window of the calling thread; false (or an empty rectangle)
// when `hwnd` is not one.
bool ShowWindow(HWND hwnd, int command);
bool EnableWindow(HWND hwnd, bool enable);
bool IsWindowVisible(HWND hwnd);  // this window and every ancestor visible
bool IsWindowEnabled(HWND hwnd);
bool GetWindowRect(HWND hwnd, RECT& rect);
bool GetClientRect(HWND hwnd, RECT& rect);
bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
// Screen and client coordinates of `hwnd`.
bool ScreenToClient(HWND hwnd, RECT& rect);
bool ClientToScreen(HWND hwnd, RECT& rect);

}  // namespace framework
