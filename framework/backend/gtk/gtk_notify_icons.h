#pragma once
// The model's notification icons (notify_icon.h) as GTK status icons in the desktop's tray, with
// their 16x16 picture and tip. A person's clicks are delivered through ClickNotifyIcon, so the
// owner gets the callback messages in the order the model defines. A left press waits for the
// desktop's double-click time before it counts as a single click: a menu opened at once by the
// first click would take the pointer grab and swallow the second click of a double click.
//
// Threads: the GTK thread only.
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "framework/ui/notify_icon.h"

namespace framework {

class GtkNotifyIcons {
 public:
  GtkNotifyIcons() = default;
  ~GtkNotifyIcons();
  GtkNotifyIcons(const GtkNotifyIcons&) = delete;
  GtkNotifyIcons& operator=(const GtkNotifyIcons&) = delete;

  void Sync(const std::vector<NotifyIcon>& icons);

 private:
  struct Shown {
    NotifyIcon icon;
    GtkStatusIcon* status_icon = nullptr;
    guint single_click_timer = 0;
  };
  static gboolean OnButtonPress(GtkStatusIcon* status_icon, GdkEventButton* event, Shown* shown);
  static gboolean OnSingleClick(Shown* shown);
  static void Remove(Shown& shown);

  std::vector<std::unique_ptr<Shown>> shown_;
};

}  // namespace framework
