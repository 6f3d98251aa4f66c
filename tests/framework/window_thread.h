/*
 * The constructor starts a thread that creates the window and then runs its loop. The handle comes
 * back through a promise, so the constructor blocks until the window exists. Stop posts WM_CLOSE
 * and then joins the thread.
 */
#pragma once
// A thread that owns one ProbeWindow and runs its message loop until the window is destroyed.
#include <future>
#include <thread>

#include "framework/core/send_message.h"
#include "tests/framework/test_window.h"

namespace framework_testing {

class WindowThread {
 public:
  explicit WindowThread(ProbeWindow::Handler handler, std::string title = "") {
    std::promise<framework::HWND> created;
    // created is captured by reference. It stays alive because the constructor waits on its future
    // before returning.
    thread_ = std::thread([this, &created, handler = std::move(handler), title] {
      ProbeWindow window([handler](const MSG& m) -> std::optional<LRESULT> {
        // Quits on WM_DESTROY so that RunMessageLoop returns and the thread can be joined.
        if (m.message == framework::WM_DESTROY) framework::PostQuitMessage(0);
        return handler ? handler(m) : std::nullopt;
      });
      window.Create(title);
      created.set_value(window.hwnd());
      framework::RunMessageLoop();
    });
    id_ = thread_.get_id();
    hwnd_ = created.get_future().get();
  }
  ~WindowThread() { Stop(); }
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  framework::HWND hwnd() const { return hwnd_; }
  std::thread::id id() const { return id_; }
  void Stop() {
    // A second Stop, such as the one from the destructor, returns here.
    if (!thread_.joinable()) return;
    framework::PostMessage(hwnd_, framework::WM_CLOSE);
    thread_.join();
  }

 private:
  std::thread thread_;
  std::thread::id id_;
  framework::HWND hwnd_ = 0;
};

}  // namespace framework_testing
