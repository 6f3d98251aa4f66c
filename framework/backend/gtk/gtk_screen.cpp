#include "framework/backend/gtk/gtk_screen.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "framework/backend/gtk/gtk_dialog_view.h"
#include "framework/backend/gtk/gtk_notify_icons.h"
#include "framework/backend/gtk/gtk_popup_menus.h"
#include "framework/core/ui_changes.h"
#include "framework/ui/menu.h"
#include "framework/ui/notify_icon.h"
#include "framework/ui/ui_snapshot.h"

namespace framework {
namespace {

struct Screen {
  std::vector<std::unique_ptr<GtkDialogView>> dialogs;
  GtkNotifyIcons icons;
  GtkPopupMenus popups;
  bool syncing = false;
  bool again = false;  // a change came while a sync ran a nested loop
};

Screen& GetScreen() {
  static Screen* screen = new Screen;  // lives as long as the process: GTK may call in at exit
  return *screen;
}

void Sync() {
  Screen& screen = GetScreen();
  // A person's input applied during the sync runs a nested loop that may come back here: the
  // running sync goes round once more instead.
  if (screen.syncing) {
    screen.again = true;
    return;
  }
  screen.syncing = true;
  do {
    screen.again = false;
    TakeUiChange();  // before reading: a change made from here on wakes the screen again
    std::vector<WindowSnapshot> windows = SnapshotWindows();
    std::erase_if(screen.dialogs, [&windows](const std::unique_ptr<GtkDialogView>& view) {
      return std::none_of(windows.begin(), windows.end(), [&view](const WindowSnapshot& window) { return window.hwnd == view->hwnd(); });
    });
    for (const WindowSnapshot& window : windows) {
      auto found = std::find_if(screen.dialogs.begin(), screen.dialogs.end(),
                                [&window](const auto& view) { return view->hwnd() == window.hwnd; });
      if (found != screen.dialogs.end()) (*found)->Update(window);
      else screen.dialogs.push_back(std::make_unique<GtkDialogView>(window));
    }
    screen.icons.Sync(NotifyIcons());
    screen.popups.Sync(OpenPopups());
  } while (screen.again);
  screen.syncing = false;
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
