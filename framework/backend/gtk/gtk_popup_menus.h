#pragma once
// The popup menus the model is tracking (menu.h, TrackPopupMenu) shown as GTK menus at the pointer.
// A person's choice goes to the model through ChoosePopupItem and a dismissal through DismissPopup;
// a popup the model closed by other means (automation, its owner gone) is taken off the screen.
//
// Threads: the GTK thread only.
#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

#include "framework/ui/menu.h"

namespace framework {

class GtkPopupMenus {
 public:
  GtkPopupMenus() = default;
  ~GtkPopupMenus();
  GtkPopupMenus(const GtkPopupMenus&) = delete;
  GtkPopupMenus& operator=(const GtkPopupMenus&) = delete;

  void Sync(const std::vector<OpenPopup>& popups);

 private:
  static void OnDeactivate(GtkMenuShell* menu, GtkPopupMenus* self);
  static gboolean DismissIfUnchosen(gpointer data);
  void Close();

  std::uint64_t serial_ = 0;   // the popup on screen; 0 for none
  GtkWidget* menu_ = nullptr;
  bool chosen_ = false;
};

}  // namespace framework
