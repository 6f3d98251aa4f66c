/*
 * Ties window objects to the handle-based machinery. WindowLayer is the process's dispatcher:
 * queues hand it a message, it finds the record in the registry and calls the object's procedure,
 * but only on the owner thread. Create registers the window, installs that dispatcher and sends
 * WM_CREATE, then publishes titled top-level windows through RemoteEndpoint. DestroyWindow undoes
 * this in a fixed order and ends the message loop when the main window goes. When a thread ends,
 * ReleaseThreadWindows detaches its windows without running any handler.
 */
#include "framework/core/window.h"

#include <cstdio>
#include <exception>

#include "framework/core/application.h"
#include "framework/core/remote_endpoint.h"
#include "framework/core/send_message.h"
#include "framework/core/thread_queue.h"
#include "framework/core/timer.h"
#include "framework/core/window_dispatch.h"
#include "framework/core/window_registry.h"

namespace framework {

// Hands messages to windows for the queues and loops below, which know windows by handle only.
class WindowLayer final : public WindowDispatcher {
 public:
  LRESULT Dispatch(const MSG& msg) override {
    auto record = WindowRegistry::Instance().Find(msg.hwnd);
    // A null object marks a window already destroyed or released, and a foreign owner queue means
    // the caller is not the owner thread; both give 0.
    if (!record || record->object == nullptr || record->owner.get() != ThreadQueue::CurrentIfExists()) return 0;
    return record->object->CallWindowProc(msg);
  }

  // No handler runs: the thread is already ending.
  void ReleaseThreadWindows(ThreadQueue& queue) override {
    // Each record leaves the registry and the endpoint, and the object's link is cut so its
    // destructor (record_ null) does not try DestroyWindow later.
    for (const auto& record : WindowRegistry::Instance().OwnedBy(&queue)) {
      RemoteEndpoint::Instance().Unpublish(record->hwnd);
      WindowRegistry::Instance().Remove(record->hwnd);
      if (record->object) {
        record->object->record_.reset();
        record->object->hwnd_ = 0;
      }
      record->object = nullptr;
    }
  }
};

namespace {
WindowLayer window_layer;
}  // namespace

Window::~Window() {
  // Only a window this object created has record_ set; an attached handle is left alone.
  if (record_) DestroyWindow();
}

bool Window::Create(const std::string& title, HWND parent) {
  // Fails for an object that already has a window or holds an attached handle.
  if (hwnd_ != 0) return false;
  // Repeating this on every Create stores the same pointer; it must be in place before the first
  // message can reach a window.
  SetWindowDispatcher(&window_layer);
  record_ = WindowRegistry::Instance().Add(this, parent, title);
  hwnd_ = record_->hwnd;
  // WM_CREATE is called directly, not queued; on -1 the half-made window is torn down, which also
  // sends it WM_DESTROY.
  if (CallWindowProc(MSG{hwnd_, WM_CREATE, 0, 0}) == -1) {
    DestroyWindow();
    return false;
  }
  // Publishing comes only after WM_CREATE succeeded, so a failed window is never findable.
  if (parent == 0 && !title.empty()) RemoteEndpoint::Instance().Publish(hwnd_, title);
  return true;
}

bool Window::DestroyWindow() {
  // The destroying flag stops re-entry: a WM_DESTROY handler or a child calling DestroyWindow
  // again gets false.
  if (!record_ || record_->object == nullptr || record_->destroying) return false;
  if (record_->owner.get() != ThreadQueue::CurrentIfExists()) return false;
  // This local copy keeps the record alive after record_ is reset below.
  auto record = record_;
  record->destroying = true;
  RemoteEndpoint::Instance().Unpublish(record->hwnd);
  // The window gets WM_DESTROY before its children are destroyed, so its handler still sees them.
  CallWindowProc(MSG{record->hwnd, WM_DESTROY, 0, 0});
  // Children come back in ascending handle order, so they are destroyed in that order, each
  // recursively.
  for (HWND child : WindowRegistry::Instance().Children(record->hwnd)) {
    if (auto child_record = WindowRegistry::Instance().Find(child); child_record && child_record->object)
      child_record->object->DestroyWindow();
  }
  // Timers stop before the record leaves the registry, while the owner queue is still reachable
  // through it.
  record->owner->KillTimers(record->hwnd);
  WindowRegistry::Instance().Remove(record->hwnd);
  record->object = nullptr;
  record_.reset();
  hwnd_ = 0;
  // Destroying the main window clears it in the application and posts WM_QUIT to this thread's
  // queue.
  if (Application* app = GetApp(); app && app->main_window() == this) {
    app->SetMainWindow(nullptr);
    ThreadQueue::Current()->PostQuit(0);
  }
  // Runs last because it may delete this object; nothing after it touches members.
  PostNcDestroy();
  return true;
}

void Window::Attach(HWND hwnd) {
  // Ignored while the object owns a window it created.
  if (record_) return;
  hwnd_ = hwnd;
}

HWND Window::Detach() {
  // An owned window cannot be detached; 0 is returned and the handle kept.
  if (record_) return 0;
  HWND hwnd = hwnd_;
  hwnd_ = 0;
  return hwnd;
}

LRESULT Window::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return framework::SendMessage(hwnd_, message, wParam, lParam);
}

bool Window::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return framework::PostMessage(hwnd_, message, wParam, lParam);
}

std::string Window::GetWindowText() const { return WindowRegistry::Instance().Title(hwnd_); }

void Window::SetWindowText(const std::string& text) {
  if (!record_) return;
  WindowRegistry::Instance().SetTitle(hwnd_, text);
  if (record_->parent != 0) return;
  // Only top-level windows are published; an empty title withdraws the publication.
  if (text.empty())
    RemoteEndpoint::Instance().Unpublish(hwnd_);
  else
    RemoteEndpoint::Instance().Publish(hwnd_, text);
}

UINT_PTR Window::SetTimer(UINT_PTR id, UINT ms) const { return framework::SetTimer(hwnd_, id, ms); }

bool Window::KillTimer(UINT_PTR id) const { return framework::KillTimer(hwnd_, id); }

LRESULT Window::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // A true return from the message map means handled, and its result is returned as set.
  if (OnWndMsg(MSG{hwnd_, message, wParam, lParam}, result)) return result;
  return DefWindowProc(message, wParam, lParam);
}

bool Window::OnWndMsg(const MSG&, LRESULT&) { return false; }

LRESULT Window::DefWindowProc(UINT message, WPARAM, LPARAM) {
  // WM_CLOSE destroys the window by default; every message yields 0.
  if (message == WM_CLOSE) DestroyWindow();
  return 0;
}

LRESULT Window::CallWindowProc(const MSG& msg) {
  // Exceptions are stopped here so they never unwind into the queue or loop that dispatched the
  // message.
  try {
    return WindowProc(msg.message, msg.wParam, msg.lParam);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Caught error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Caught error: unknown exception in the handler of message 0x%X\n", msg.message);
  }
  return 0;
}

}  // namespace framework
