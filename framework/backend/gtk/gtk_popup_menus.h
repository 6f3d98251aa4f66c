#pragma once
// The popup menu the model is tracking (menu.h, TrackPopupMenu) shown as a GTK menu at the pointer.
// A person's choice and a dismissal go to the model through the screen's links, naming the popup
// they were made in (person_input.h); a popup the model closed by other means (automation, its
// owner gone) is taken off the screen.
//
// Threads: the GTK thread only.
#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

#include "framework/backend/gtk/gtk_screen_links.h"
#include "framework/ui/menu.h"

namespace framework {

class GtkPopupMenus {
 public:
  explicit GtkPopupMenus(const GtkScreenLinks& links) : links_(links) {}
  ~GtkPopupMenus();
  GtkPopupMenus(const GtkPopupMenus&) = delete;
  GtkPopupMenus& operator=(const GtkPopupMenus&) = delete;

  // `popup`: the most recent popup being tracked, if any.
  void Sync(const std::optional<OpenPopup>& popup);

 private:
  static void OnDeactivate(GtkMenuShell* menu, GtkPopupMenus* self);
  static gboolean DismissIfUnchosen(gpointer data);
  void Close();

  const GtkScreenLinks& links_;
  std::uint64_t serial_ = 0;   // the popup on screen; 0 for none
  GtkWidget* menu_ = nullptr;
  bool chosen_ = false;
};

}  // namespace framework
