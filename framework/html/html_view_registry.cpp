/*
 * Maps each window handle to the view it shows, under a mutex since other threads read the map;
 * views are only touched on their owner thread after a fresh lookup.
 */
#include "framework/html/html_view_registry.h"

#include <map>
#include <mutex>

#include "framework/core/owner_thread_call.h"
#include "framework/core/ui_changes.h"
#include "framework/core/window_registry.h"

namespace framework {
namespace {

std::mutex views_mutex;
std::map<HWND, HtmlView*> views;

HtmlView* ViewOf(HWND hwnd) {
  std::lock_guard lock(views_mutex);
  auto it = views.find(hwnd);
  return it == views.end() ? nullptr : it->second;
}

bool IsSelfOrAncestor(HWND ancestor, HWND hwnd) {
  // A handle of 0 ends the climb, and the 64-step cap bounds it however the registry's parent
  // records chain.
  for (int depth = 0; hwnd != 0 && depth < 64; ++depth) {
    if (hwnd == ancestor) return true;
    auto record = WindowRegistry::Instance().Find(hwnd);
    hwnd = record ? record->parent : 0;
  }
  return false;
}

}  // namespace

void RegisterHtmlView(HWND hwnd, HtmlView& view) {
  EnableOwnerThreadCalls();
  {
    std::lock_guard lock(views_mutex);
    views[hwnd] = &view;
  }
  NoteUiChange();  // the backend shows the view in its host control
}

void UnregisterHtmlView(HWND hwnd) {
  {
    std::lock_guard lock(views_mutex);
    views.erase(hwnd);
  }
  NoteUiChange();
}

HtmlView* RegisteredHtmlView(HWND hwnd) { return ViewOf(hwnd); }

std::vector<HWND> HtmlViewWindows() {
  std::lock_guard lock(views_mutex);
  std::vector<HWND> windows;
  for (const auto& [hwnd, view] : views) windows.push_back(hwnd);
  return windows;
}

bool WithHtmlView(HWND hwnd, const std::function<void(HtmlView&)>& action) {
  // The loop runs on a snapshot, so no lock is held across the owner-thread call; windows come in
  // handle order, so among several matching descendants the lowest handle that still has a view
  // wins.
  for (HWND view_window : HtmlViewWindows()) {
    if (!IsSelfOrAncestor(hwnd, view_window)) continue;
    bool found = false;
    // The view is looked up again on its thread: it may have been unregistered meanwhile.
    bool ran = CallOnOwnerThread(view_window, [&] {
      if (HtmlView* view = ViewOf(view_window)) {
        found = true;
        action(*view);
      }
    });
    if (ran && found) return true;
  }
  return false;
}

}  // namespace framework
