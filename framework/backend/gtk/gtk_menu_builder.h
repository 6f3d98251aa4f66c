#pragma once
// GTK menus built from the menu model (menu.h): popups become submenus, separators separators,
// grayed or disabled items insensitive, checked items check items; "&" marks access keys.
//
// Threads: the GTK thread only.
#include <gtk/gtk.h>

#include <functional>

#include "framework/ui/menu.h"

namespace framework {

// Called with the command of the item a person chose.
using MenuCommand = std::function<void(UINT command)>;

// A GtkMenu holding `menu`'s items (a floating reference).
GtkWidget* BuildGtkMenu(const Menu& menu, const MenuCommand& on_command);
// Fills `shell` (a menu or a menu bar) with `menu`'s items.
void FillMenuShell(GtkMenuShell* shell, const Menu& menu, const MenuCommand& on_command);

}  // namespace framework
