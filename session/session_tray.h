#pragma once
// The control program's tray icon in the desktop's tray: as a StatusNotifierItem while a
// StatusNotifierWatcher is on the session bus (status_notifier_item.h), else in the XEmbed tray
// (GtkStatusIcon, gtk_notify_icons.h), switching when the watcher comes or goes. Only the first
// of the model's icons is shown as an item (the control program has one).
//
// Threads: the GTK thread only.
#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "framework/backend/gtk/gtk_notify_icons.h"
#include "framework/backend/gtk/gtk_screen_links.h"
#include "session/status_notifier_item.h"

namespace session {

class SessionTray {
 public:
  explicit SessionTray(const framework::GtkScreenLinks& links) : links_(links), xembed_(links) {}
  ~SessionTray();
  SessionTray(const SessionTray&) = delete;
  SessionTray& operator=(const SessionTray&) = delete;

  // Looks for the session bus and its watcher (asynchronously; the XEmbed tray until then).
  void Start();
  void Show(const std::vector<framework::NotifyIcon>& icons, const std::optional<framework::OpenPopup>& popup);
  // Whether the popup `serial` is drawn by the desktop's tray host (the exported menu).
  bool HostsPopup(std::uint64_t serial) const { return item_ && item_->HostsPopup(serial); }

 private:
  void UseWatcher(bool present);
  void Refresh();

  const framework::GtkScreenLinks& links_;
  framework::GtkNotifyIcons xembed_;
  GDBusConnection* bus_ = nullptr;
  guint watch_ = 0;
  std::unique_ptr<StatusNotifierItem> item_;  // while a watcher is there and an icon is shown
  bool watcher_ = false;
  std::vector<framework::NotifyIcon> icons_;
  std::optional<framework::OpenPopup> popup_;
};

}  // namespace session
