/*
 * Gathers the whole UI state of the process into one ScreenState: window snapshots, copies of menu
 * bars made on their owner threads, tray icons, the newest popup and the pages of recording HTML
 * views. MenuBarOf and PageOf search linearly and return the first match, or null.
 */
#include "framework/backend/screen/screen_state.h"

#include "framework/core/owner_thread_call.h"
#include "framework/html/html_view_registry.h"

namespace framework {

const Menu* ScreenState::MenuBarOf(HWND window) const {
  for (const MenuBarState& bar : menu_bars)
    if (bar.window == window) return bar.menu.get();
  return nullptr;
}

const PageState* ScreenState::PageOf(HWND view) const {
  for (const PageState& page : pages)
    if (page.view == view) return &page;
  return nullptr;
}

ScreenState CaptureScreenState() {
  ScreenState state;
  state.windows = SnapshotWindows();
  for (const WindowSnapshot& window : state.windows) {
    // Only the owner thread may read a bar; asking whether there is one is safe anywhere.
    if (!GetMenu(window.hwnd)) continue;
    std::shared_ptr<const Menu> copy;
    // The bar is looked up again on the owner thread, since it may be gone by then; the clone is a
    // shared copy that can be read on any thread.
    CallOnOwnerThread(window.hwnd, [&copy, hwnd = window.hwnd] {
      if (const Menu* bar = GetMenu(hwnd)) copy = bar->Clone();
    });
    if (copy) state.menu_bars.push_back({window.hwnd, std::move(copy)});
  }
  state.icons = NotifyIcons();
  if (std::vector<OpenPopup> popups = OpenPopups(); !popups.empty()) state.popup = popups.back();
  for (HWND view_window : HtmlViewWindows()) {
    WithHtmlView(view_window, [&state, view_window](HtmlView& view) {
      // Views that do not record their pages are left out, so pages holds only RecordingHtmlView
      // entries.
      const auto* recording = dynamic_cast<const RecordingHtmlView*>(&view);
      if (recording) state.pages.push_back({view_window, recording->Url(), recording->load(), recording->edits()});
    });
  }
  return state;
}

}  // namespace framework
