/*
 * Turns a menu model into GTK menu items recursively: each item becomes a separator, a check item,
 * a plain item, or an item carrying a submenu built the same way. Each command item is wired so
 * that its activation calls the given callback with the item's id.
 */
#include "framework/backend/gtk/gtk_menu_builder.h"

#include "framework/backend/gtk/gtk_control_view.h"

namespace framework {
namespace {

// One per command item, holding its own copy of the callback; the signal's destroy notify frees it
// when the handler is disconnected or the widget is destroyed.
struct ItemCommand {
  MenuCommand on_command;
  UINT command;
};

void OnActivate(GtkMenuItem*, ItemCommand* item) { item->on_command(item->command); }

void DeleteItemCommand(gpointer data, GClosure*) { delete static_cast<ItemCommand*>(data); }

GtkWidget* BuildItem(const MenuItem& item, const MenuCommand& on_command) {
  if (item.IsSeparator()) return gtk_separator_menu_item_new();
  std::string label = MnemonicText(item.text);
  // A tab separates the accelerator's text, which GTK has no place for here.
  if (auto tab = label.find('\t'); tab != std::string::npos) label.resize(tab);
  GtkWidget* widget = (item.state & MF_CHECKED) ? gtk_check_menu_item_new_with_mnemonic(label.c_str())
                                                : gtk_menu_item_new_with_mnemonic(label.c_str());
  if (item.state & MF_CHECKED) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), TRUE);
  // The default item's label is drawn bold; the text is escaped so it is not read as markup, and
  // its mnemonic is kept.
  if (item.state & MFS_DEFAULT) {
    GtkWidget* text = gtk_bin_get_child(GTK_BIN(widget));
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", label.c_str());
    gtk_label_set_markup_with_mnemonic(GTK_LABEL(text), markup);
    g_free(markup);
  }
  gtk_widget_set_sensitive(widget, item.IsEnabled());
  // A popup item without a submenu gets neither a submenu nor a handler, so choosing it does
  // nothing.
  if (item.IsPopup() && item.submenu) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), BuildGtkMenu(*item.submenu, on_command));
  } else if (!item.IsPopup()) {
    g_signal_connect_data(widget, "activate", G_CALLBACK(OnActivate), new ItemCommand{on_command, item.id},
                          DeleteItemCommand, GConnectFlags(0));
  }
  return widget;
}

}  // namespace

void FillMenuShell(GtkMenuShell* shell, const Menu& menu, const MenuCommand& on_command) {
  for (const MenuItem& item : menu.items()) gtk_menu_shell_append(shell, BuildItem(item, on_command));
  // Appending alone leaves the new items hidden; show_all makes them visible.
  gtk_widget_show_all(GTK_WIDGET(shell));
}

GtkWidget* BuildGtkMenu(const Menu& menu, const MenuCommand& on_command) {
  GtkWidget* widget = gtk_menu_new();
  FillMenuShell(GTK_MENU_SHELL(widget), menu, on_command);
  return widget;
}

}  // namespace framework
