#pragma once
// A window: an object with a machine-wide handle, owned by the thread that created it, with a
// title, top-level or the child of another window. Its behaviour is its window procedure, which
// consults the class's message map (message_map.h) and falls back to default handling.
//
// Threads: Create, DestroyWindow, SetWindowText and the destructor run on the owner thread (the
// creating thread). SendMessage, PostMessage, SetTimer, KillTimer and the accessors may be used
// from any thread, as may the free functions of send_message.h with the handle.
//
// Lifetime: the object must outlive its window (the destructor destroys a window still alive).
// After destruction the handle is dead: messages to it are dropped and SendMessage returns 0.
#include <memory>
#include <string>

#include "framework/core/message.h"

namespace framework {

struct WindowRecord;

class Window {
 public:
  Window() = default;
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Creates the window on the calling thread, which becomes its owner, and sends it WM_CREATE
  // (a handler returning -1 fails the creation). A top-level window (no parent) with a non-empty
  // title can then be found with FindWindow from every process of the machine root.
  bool Create(const std::string& title, HWND parent = 0);
  // Owner thread only: sends WM_DESTROY, destroys the child windows, stops the window's timers and
  // makes the handle dead; then PostNcDestroy. Destroying the application's main window ends its
  // message loop. False when there is no window of this thread to destroy.
  bool DestroyWindow();

  // Makes this object a temporary handle holder for a window created elsewhere (another object,
  // thread or process): its messages go to that window; the object owns nothing.
  void Attach(HWND hwnd);
  HWND Detach();

  HWND hwnd() const { return hwnd_; }
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  std::string GetWindowText() const;
  void SetWindowText(const std::string& text);
  UINT_PTR SetTimer(UINT_PTR id, UINT ms) const;
  bool KillTimer(UINT_PTR id) const;

 protected:
  // The message map (OnWndMsg) first, else DefWindowProc.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Looks `msg` up in the window's message map; false when no entry handles it.
  virtual bool OnWndMsg(const MSG& msg, LRESULT& result);
  // Default handling: WM_CLOSE destroys the window; every message returns 0.
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Called last when the window has been destroyed; an object that owns itself may delete itself.
  virtual void PostNcDestroy() {}

 private:
  friend class WindowLayer;
  // The window procedure; exceptions escaping a handler stop here: reported on stderr ("Caught
  // error: ...") and dropped, with the result 0.
  LRESULT CallWindowProc(const MSG& msg);

  HWND hwnd_ = 0;
  std::shared_ptr<WindowRecord> record_;  // null for an attached handle
};

}  // namespace framework
