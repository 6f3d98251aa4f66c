#include "framework/backend/gtk/gtk_screen.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "framework/backend/gtk/gtk_dialog_view.h"
#include "framework/backend/gtk/gtk_notify_icons.h"
#include "framework/backend/gtk/gtk_popup_menus.h"
#include "framework/ui/menu.h"
#include "framework/ui/notify_icon.h"
#include "framework/ui/ui_snapshot.h"

namespace framework {
namespace {

// How often the model is compared with the screen when nothing asked for it.
constexpr guint kSyncPeriodMs = 50;

struct Screen {
  std::vector<std::unique_ptr<GtkDialogView>> dialogs;
  GtkNotifyIcons icons;
  GtkPopupMenus popups;
  guint idle = 0;
  bool syncing = false;
};

Screen& GetScreen() {
  static Screen* screen = new Screen;  // lives as long as the process: GTK may call in at exit
  return *screen;
}

void Sync() {
  Screen& screen = GetScreen();
  // A person's input applied during the sync (a nested modal loop) comes back here: skip it.
  if (screen.syncing) return;
  screen.syncing = true;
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
  screen.syncing = false;
}

gboolean OnPeriod(gpointer) {
  Sync();
  return G_SOURCE_CONTINUE;
}

gboolean OnIdle(gpointer) {
  GetScreen().idle = 0;
  Sync();
  return G_SOURCE_REMOVE;
}

}  // namespace

void StartScreenSync() {
  g_timeout_add(kSyncPeriodMs, OnPeriod, nullptr);
  RequestScreenSync();
}

void RequestScreenSync() {
  Screen& screen = GetScreen();
  if (screen.idle == 0) screen.idle = g_idle_add(OnIdle, nullptr);
}

}  // namespace framework
