/*
 * Keeps one GTK status icon for each of the model's notification icons, matched by owner and id,
 * and turns button presses on them into icon clicks given through the screen links. Sync first
 * drops the shown icons the model no longer lists, then adds new ones and redraws those whose
 * picture or tip changed. Each Shown points back to its owner so the static callbacks reach the
 * links, and it stays at a fixed address inside its unique_ptr while signal handlers and timers
 * refer to it.
 */
#include "framework/backend/gtk/gtk_notify_icons.h"

#include <algorithm>

#include "framework/backend/gtk/gtk_images.h"

// GtkStatusIcon is deprecated in favour of indicators, which cannot tell left, right and double
// clicks apart; the tray protocol it speaks is what the icon's click rules need.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace framework {
namespace {

constexpr int kIconSize = 16;

// An icon that is missing or cannot be read falls back to the theme's missing-image icon, so the
// tray entry stays visible.
void Show(GtkStatusIcon* status_icon, const NotifyIcon& icon) {
  GdkPixbuf* picture = LoadIconPixbuf(static_cast<std::uint32_t>(icon.icon), kIconSize);
  if (picture) {
    gtk_status_icon_set_from_pixbuf(status_icon, picture);
    g_object_unref(picture);
  } else {
    gtk_status_icon_set_from_icon_name(status_icon, "image-missing");
  }
  gtk_status_icon_set_tooltip_text(status_icon, icon.tip.c_str());
}

}  // namespace

GtkNotifyIcons::~GtkNotifyIcons() {
  for (auto& shown : shown_) Remove(*shown);
}

// Cancels a pending single click first, so its timer cannot fire on a Shown that has been freed.
void GtkNotifyIcons::Remove(Shown& shown) {
  if (shown.single_click_timer) g_source_remove(shown.single_click_timer);
  gtk_status_icon_set_visible(shown.status_icon, FALSE);
  g_object_unref(shown.status_icon);
}

void GtkNotifyIcons::Sync(const std::vector<NotifyIcon>& icons) {
  // Removal runs before adding; two entries with the same owner and id share one shown icon.
  std::erase_if(shown_, [&icons](const std::unique_ptr<Shown>& shown) {
    for (const NotifyIcon& icon : icons) {
      if (icon.owner == shown->icon.owner && icon.id == shown->icon.id) return false;
    }
    Remove(*shown);
    return true;
  });
  for (const NotifyIcon& icon : icons) {
    auto found = std::find_if(shown_.begin(), shown_.end(), [&icon](const auto& shown) {
      return shown->icon.owner == icon.owner && shown->icon.id == icon.id;
    });
    if (found == shown_.end()) {
      auto shown = std::make_unique<Shown>();
      shown->icons = this;
      shown->icon = icon;
      shown->status_icon = gtk_status_icon_new();
      Show(shown->status_icon, icon);
      g_signal_connect(shown->status_icon, "button-press-event", G_CALLBACK(OnButtonPress), shown.get());
      gtk_status_icon_set_visible(shown->status_icon, TRUE);
      shown_.push_back(std::move(shown));
    } else if ((*found)->icon.icon != icon.icon || (*found)->icon.tip != icon.tip) {
      Show((*found)->status_icon, icon);
      (*found)->icon = icon;
    }
  }
}

void GtkNotifyIcons::Click(const Shown& shown, IconClick click) {
  shown.icons->links_.give(
      {.kind = PersonInput::Kind::kIconClick, .window = shown.icon.owner, .command = shown.icon.id, .click = click});
}

gboolean GtkNotifyIcons::OnButtonPress(GtkStatusIcon*, GdkEventButton* event, Shown* shown) {
  // A right press counts at once, with no wait.
  if (event->button == GDK_BUTTON_SECONDARY && event->type == GDK_BUTTON_PRESS) {
    Click(*shown, IconClick::kRight);
  } else if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS) {
    // A second press within the wait is left to the double-press event GTK sends after it.
    if (shown->single_click_timer) return TRUE;
    // 400 ms stays only if the setting cannot be read.
    gint double_click_ms = 400;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &double_click_ms, nullptr);
    shown->single_click_timer = g_timeout_add(static_cast<guint>(double_click_ms), G_SOURCE_FUNC(OnSingleClick), shown);
    return TRUE;
  } else if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_2BUTTON_PRESS) {
    // With a 400 ms double-click time, two presses within it cancel the timer, so only a double
    // click is given and no left click.
    if (shown->single_click_timer) g_source_remove(shown->single_click_timer);
    shown->single_click_timer = 0;
    Click(*shown, IconClick::kDouble);
  } else {
    return FALSE;
  }
  return TRUE;
}

// The id is zeroed before returning remove, so Remove never removes this finished source again.
gboolean GtkNotifyIcons::OnSingleClick(Shown* shown) {
  shown->single_click_timer = 0;
  Click(*shown, IconClick::kLeft);
  return G_SOURCE_REMOVE;
}

}  // namespace framework
