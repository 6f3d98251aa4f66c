#pragma once
// Message maps: a window class's behaviour as a static table of entries (message, command id,
// handler) looked up in order; the first entry that matches handles the message. A handler gets
// the message unpacked once, here at the edge, in the form its kind calls for; messages no entry
// matches go on to the base class's map and then to default handling (Window::DefWindowProc).
//
//   class StateServerWindow : public framework::MappedWindow<StateServerWindow> {
//    public:
//     static const Map& GetMessageMap() {
//       static const Map map{
//           Map::OnCommand(0x8004, &StateServerWindow::OnPreferences),
//           Map::OnCopyData(&StateServerWindow::AcceptLayerMessage),
//           Map::OnTimer(&StateServerWindow::OnOverrideExpiry),
//           Map::OnMessage(0x8011, &StateServerWindow::QueryVerdict),
//           Map::OnRegisteredMessage("TaskbarCreated", &StateServerWindow::OnTaskbarCreated),
//       };
//       return map;
//     }
//     ...
//   };
//
// Entries are immutable once built; a map may be used from every thread.
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "framework/core/message.h"
#include "framework/core/registered_message.h"
#include "framework/core/window.h"

namespace framework {

template <class W>
class MessageMap {
 public:
  using Handler = std::function<LRESULT(W&, const MSG&)>;

  struct Entry {
    UINT message = 0;
    UINT command_id = 0;           // WM_COMMAND: the command (low word of wParam) it handles
    std::string registered_name;   // a registered message, resolved by name when used
    Handler handler;
  };

  MessageMap(std::initializer_list<Entry> entries) : entries_(entries) {}

  // The first entry that handles `msg`, or null.
  const Entry* Find(const MSG& msg) const {
    for (const Entry& entry : entries_) {
      if (!entry.registered_name.empty()) {
        if (msg.message >= kFirstRegisteredMessage && msg.message == RegisterWindowMessage(entry.registered_name))
          return &entry;
      } else if (entry.message == msg.message &&
                 (msg.message != WM_COMMAND || entry.command_id == LOWORD(msg.wParam))) {
        return &entry;
      }
    }
    return nullptr;
  }

  // WM_COMMAND with command `id`: void W::f().
  static Entry OnCommand(UINT id, void (W::*fn)()) {
    return {WM_COMMAND, id, {}, [fn](W& w, const MSG&) -> LRESULT { (w.*fn)(); return 0; }};
  }
  // Any message whose parameters are plain integers: LRESULT W::f(WPARAM, LPARAM).
  static Entry OnMessage(UINT message, LRESULT (W::*fn)(WPARAM, LPARAM)) {
    return {message, 0, {}, [fn](W& w, const MSG& m) { return (w.*fn)(m.wParam, m.lParam); }};
  }
  // A message without parameters or result: void W::f().
  static Entry OnNotice(UINT message, void (W::*fn)()) {
    return {message, 0, {}, [fn](W& w, const MSG&) -> LRESULT { (w.*fn)(); return 0; }};
  }
  // WM_TIMER: void W::f(UINT_PTR timer_id).
  static Entry OnTimer(void (W::*fn)(UINT_PTR)) {
    return {WM_TIMER, 0, {}, [fn](W& w, const MSG& m) -> LRESULT { (w.*fn)(m.wParam); return 0; }};
  }
  // WM_COPYDATA: LRESULT W::f(HWND sender, const COPYDATASTRUCT& data). A message without a
  // payload record arrives as an empty one.
  static Entry OnCopyData(LRESULT (W::*fn)(HWND, const COPYDATASTRUCT&)) {
    return {WM_COPYDATA, 0, {}, [fn](W& w, const MSG& m) {
              const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(m.lParam);
              return (w.*fn)(static_cast<HWND>(m.wParam), data ? *data : COPYDATASTRUCT{});
            }};
  }
  // The message registered under `name` (RegisterWindowMessage): LRESULT W::f(WPARAM, LPARAM).
  static Entry OnRegisteredMessage(std::string name, LRESULT (W::*fn)(WPARAM, LPARAM)) {
    return {0, 0, std::move(name), [fn](W& w, const MSG& m) { return (w.*fn)(m.wParam, m.lParam); }};
  }

 private:
  std::vector<Entry> entries_;
};

// Base for a window class `Derived` with a message map: Derived provides
//   static const Map& GetMessageMap();
// Messages its map does not handle go to Base's handling (another MappedWindow's map, or
// Window's default handling). Base's constructors are kept.
template <class Derived, class Base = Window>
class MappedWindow : public Base {
 public:
  using Base::Base;
  using Map = MessageMap<Derived>;

 protected:
  bool OnWndMsg(const MSG& msg, LRESULT& result) override {
    if (const auto* entry = Derived::GetMessageMap().Find(msg)) {
      result = entry->handler(static_cast<Derived&>(*this), msg);
      return true;
    }
    return Base::OnWndMsg(msg, result);
  }
};

}  // namespace framework
