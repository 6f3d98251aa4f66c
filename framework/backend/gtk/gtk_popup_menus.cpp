#include "framework/backend/gtk/gtk_popup_menus.h"

#include <memory>

#include "framework/backend/gtk/gtk_menu_builder.h"

namespace framework {
namespace {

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

void GtkPopupMenus::Sync(const std::optional<OpenPopup>& popup) {
  std::uint64_t current = popup ? popup->serial : 0;
  if (current == serial_) return;
  Close();
  if (current == 0) return;
  serial_ = current;
  chosen_ = false;
  menu_ = BuildGtkMenu(*popup->menu, [this, current](UINT command) {
    if (serial_ != current) return;
    chosen_ = true;
    links_.give({.kind = PersonInput::Kind::kPopupChoose, .command = command, .serial = current});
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
  if (menus->serial_ == pending->serial && !menus->chosen_)
    menus->links_.give({.kind = PersonInput::Kind::kPopupDismiss, .serial = pending->serial});
  return G_SOURCE_REMOVE;
}

}  // namespace framework
