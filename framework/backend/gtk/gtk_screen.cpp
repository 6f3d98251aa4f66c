#include "framework/backend/gtk/gtk_screen.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "framework/backend/gtk/gtk_engine_widget.h"
#include "framework/backend/gtk/gtk_notify_icons.h"
#include "framework/core/ui_changes.h"
#include "framework/html/html_view_registry.h"

namespace framework {

void GtkScreen::Show(const ScreenState& state) {
  std::erase_if(dialogs_, [&state](const std::unique_ptr<GtkDialogView>& view) {
    return std::none_of(state.windows.begin(), state.windows.end(),
                        [&view](const WindowSnapshot& window) { return window.hwnd == view->hwnd(); });
  });
  for (const WindowSnapshot& window : state.windows) {
    auto found = std::find_if(dialogs_.begin(), dialogs_.end(), [&window](const auto& view) { return view->hwnd() == window.hwnd; });
    if (found != dialogs_.end()) (*found)->Update(window, state.MenuBarOf(window.hwnd));
    else dialogs_.push_back(std::make_unique<GtkDialogView>(links_, window, state.MenuBarOf(window.hwnd)));
  }
  popups_.Sync(state.popup);
}

namespace {

// This process's model on screen.
struct LocalScreen {
  GtkScreen screen{{
      .give =
          [](const PersonInput& input) {
            ApplyPersonInput(input);
            NoteUiChange();
          },
      .page_widget = [](HWND view) { return EngineWidgetOf(RegisteredHtmlView(view)); },
  }};
  GtkNotifyIcons icons{screen.links()};
  bool syncing = false;
  bool again = false;  // a change came while a sync ran a nested loop
};

LocalScreen& GetLocalScreen() {
  static LocalScreen* screen = new LocalScreen;  // lives as long as the process: GTK may call in at exit
  return *screen;
}

void Sync() {
  LocalScreen& local = GetLocalScreen();
  // A person's input applied during the sync runs a nested loop that may come back here: the
  // running sync goes round once more instead.
  if (local.syncing) {
    local.again = true;
    return;
  }
  local.syncing = true;
  do {
    local.again = false;
    TakeUiChange();  // before reading: a change made from here on wakes the screen again
    const ScreenState state = CaptureScreenState();
    local.screen.Show(state);
    local.icons.Sync(state.icons);
  } while (local.again);
  local.syncing = false;
}

gboolean OnIdle(gpointer) {
  Sync();
  return G_SOURCE_REMOVE;
}

// Any thread: the first change after a sync took the flag. GLib's main context is thread-safe.
void WakeScreen() { g_idle_add(OnIdle, nullptr); }

}  // namespace

void StartScreenSync() {
  SetUiChangeWake(WakeScreen);
  WakeScreen();  // what was made before the backend started
}

}  // namespace framework
