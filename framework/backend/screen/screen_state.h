#pragma once
// What the UI model of this process shows at one moment, whole: its dialogs and message boxes with
// their controls (ui_snapshot.h), the menu bar of each window that has one, the tray icons, the
// popup menu being tracked, and the pages of the HTML views whose pages another program draws
// (recording_html_view.h). A backend draws it (gtk_screen.h); the session's screen sends it to
// the program that draws it in the person's session (screen_wire.h, session_endpoint.h).
//
// Threads: CaptureScreenState may run on any thread; it reads menu bars and HTML views on their
// owner threads (owner_thread_call.h), waiting for them, so it runs where waiting is safe: the
// main thread's loop.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/html/recording_html_view.h"
#include "framework/ui/menu.h"
#include "framework/ui/notify_icon.h"
#include "framework/ui/ui_snapshot.h"

namespace framework {

struct MenuBarState {
  HWND window = 0;
  std::shared_ptr<const Menu> menu;
};

// A page that another program draws: it loads `url` and then makes `edits`, in order.
struct PageState {
  HWND view = 0;  // the control that shows the page
  std::string url;
  std::uint64_t load = 0;  // a new number is a new page, also at the same address
  std::vector<PageEdit> edits;

  bool operator==(const PageState&) const = default;
};

struct ScreenState {
  std::vector<WindowSnapshot> windows;
  std::vector<MenuBarState> menu_bars;
  std::vector<NotifyIcon> icons;
  std::optional<OpenPopup> popup;  // the most recent popup being tracked
  std::vector<PageState> pages;

  // Null when the window has none.
  const Menu* MenuBarOf(HWND window) const;
  const PageState* PageOf(HWND view) const;
};

ScreenState CaptureScreenState();

}  // namespace framework
