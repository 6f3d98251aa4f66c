#include "framework/backend/gtk/gtk_popup_menus.h"

#include <memory>
#include <string>

#include "framework/backend/gtk/gtk_menu_builder.h"
#include "framework/core/ui_changes.h"

namespace framework {
namespace {

// The popup the model tracks most recently, when it is still `serial`.
bool IsCurrent(std::uint64_t serial) {
  std::vector<OpenPopup> open = OpenPopups();
  return !open.empty() && open.back().serial == serial;
}

struct PendingDismissal {
  GtkPopupMenus* menus;
  std::uint64_t serial;
};

}  // namespace

GtkPopupMenus::~GtkPopupMenus() { Close(); }

void GtkPopupMenus::Close() {
  if (menu_) {
    g_signal_handlers_disconnect_by_data(menu_, this);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  menu_ = nullptr;
  serial_ = 0;
}

void GtkPopupMenus::Sync(const std::vector<OpenPopup>& popups) {
  std::uint64_t current = popups.empty() ? 0 : popups.back().serial;
  if (current == serial_) return;
  Close();
  if (current == 0) return;
  serial_ = current;
  chosen_ = false;
  std::uint64_t serial = current;
  menu_ = BuildGtkMenu(*popups.back().menu, [this, serial](UINT command) {
    if (!IsCurrent(serial)) return;
    chosen_ = true;
    ChoosePopupItem(std::to_string(command));
    NoteUiChange();
  });
  g_object_ref_sink(menu_);
  // The menu closes before the chosen item is activated: decide about a dismissal once the
  // activation had its turn.
  g_signal_connect(menu_, "deactivate", G_CALLBACK(OnDeactivate), this);
  // At the pointer, measured from the root window: the click that asked for the popup reached
  // the model, not GTK, so there is no event to place it by.
  GdkDisplay* display = gdk_display_get_default();
  GdkRectangle at{0, 0, 1, 1};
  gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &at.x, &at.y);
  gtk_menu_popup_at_rect(GTK_MENU(menu_), gdk_get_default_root_window(), &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
}

void GtkPopupMenus::OnDeactivate(GtkMenuShell*, GtkPopupMenus* self) {
  g_idle_add(DismissIfUnchosen, new PendingDismissal{self, self->serial_});
}

gboolean GtkPopupMenus::DismissIfUnchosen(gpointer data) {
  std::unique_ptr<PendingDismissal> pending(static_cast<PendingDismissal*>(data));
  GtkPopupMenus* menus = pending->menus;
  if (menus->serial_ == pending->serial && !menus->chosen_ && IsCurrent(pending->serial)) DismissPopup();
  NoteUiChange();
  return G_SOURCE_REMOVE;
}

}  // namespace framework
