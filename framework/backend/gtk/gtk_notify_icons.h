#pragma once
// The model's notification icons (notify_icon.h) as GTK status icons in the desktop's tray (the
// XEmbed tray), with their 16x16 picture and tip. A person's clicks go to the model as icon clicks
// (person_input.h), so the owner gets the callback messages in the order the model defines. A left press waits for the
// desktop's double-click time before it counts as a single click: a menu opened at once by the
// first click would take the pointer grab and swallow the second click of a double click.
//
// Threads: the GTK thread only.
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "framework/backend/gtk/gtk_screen_links.h"
#include "framework/ui/notify_icon.h"

namespace framework {

class GtkNotifyIcons {
 public:
  explicit GtkNotifyIcons(const GtkScreenLinks& links) : links_(links) {}
  ~GtkNotifyIcons();
  GtkNotifyIcons(const GtkNotifyIcons&) = delete;
  GtkNotifyIcons& operator=(const GtkNotifyIcons&) = delete;

  void Sync(const std::vector<NotifyIcon>& icons);

 private:
  struct Shown {
    GtkNotifyIcons* icons = nullptr;
    NotifyIcon icon;
    GtkStatusIcon* status_icon = nullptr;
    guint single_click_timer = 0;
  };
  static gboolean OnButtonPress(GtkStatusIcon* status_icon, GdkEventButton* event, Shown* shown);
  static gboolean OnSingleClick(Shown* shown);
  static void Remove(Shown& shown);
  static void Click(const Shown& shown, IconClick click);

  const GtkScreenLinks& links_;
  std::vector<std::unique_ptr<Shown>> shown_;
};

}  // namespace framework
