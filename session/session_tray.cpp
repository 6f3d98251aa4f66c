/*
 * Shows the tray icon one of two ways. Start gets the session bus asynchronously, then watches the
 * watcher's name. The appear and vanish callbacks call UseWatcher, which drops the item and
 * refreshes. Refresh uses a StatusNotifierItem when a watcher is present and an icon exists,
 * emptying the XEmbed tray. Otherwise it drops the item and gives the XEmbed tray every icon.
 */
#include "session/session_tray.h"

#include "session/session_trace.h"

namespace session {

SessionTray::~SessionTray() {
  // The item goes first, since it was made on bus_, which is released last.
  item_.reset();
  if (watch_) g_bus_unwatch_name(watch_);
  if (bus_) g_object_unref(bus_);
}

void SessionTray::Start() {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr,
            +[](GObject*, GAsyncResult* result, gpointer self) {
              auto* tray = static_cast<SessionTray*>(self);
              GError* error = nullptr;
              tray->bus_ = g_bus_get_finish(result, &error);
              // Without a bus, watcher_ stays false, so the XEmbed tray is used for good.
              if (!tray->bus_) {
                Trace(std::string("no session bus, the XEmbed tray then: ") + error->message);
                g_error_free(error);
                return;
              }
              tray->watch_ = g_bus_watch_name_on_connection(
                  tray->bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                  +[](GDBusConnection*, const gchar*, const gchar*, gpointer watcher) {
                    static_cast<SessionTray*>(watcher)->UseWatcher(true);
                  },
                  +[](GDBusConnection*, const gchar*, gpointer watcher) { static_cast<SessionTray*>(watcher)->UseWatcher(false); },
                  tray, nullptr);
            },
            this);
}

void SessionTray::UseWatcher(bool present) {
  watcher_ = present;
  // A watcher that came anew knows no item: the item is made (and registered) again.
  item_.reset();
  Trace(present ? "a status notifier watcher is on the session bus" : "no status notifier watcher: the XEmbed tray");
  Refresh();
}

void SessionTray::Show(const std::vector<framework::NotifyIcon>& icons, const std::optional<framework::OpenPopup>& popup) {
  icons_ = icons;
  popup_ = popup;
  Refresh();
}

void SessionTray::Refresh() {
  // With no icons the item is dropped even when a watcher exists, and the XEmbed tray gets the
  // empty list.
  if (!watcher_ || icons_.empty()) {
    item_.reset();
    xembed_.Sync(icons_);
    return;
  }
  xembed_.Sync({});
  // The item is made only on first need and gets only the first icon.
  if (!item_) item_ = std::make_unique<StatusNotifierItem>(bus_, links_.give);
  item_->Show(icons_.front());
  item_->ShowPopup(popup_);
}

}  // namespace session
