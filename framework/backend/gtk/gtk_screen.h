#pragma once
// A screen of GTK windows drawing a UI model's state (screen_state.h): every dialog and message
// box as a window (gtk_dialog_view.h) with its menu bar, and the popup menu being tracked. Show
// compares a state with what is on screen and changes only what differs. The tray icons are drawn
// apart (gtk_notify_icons.h, or the session program's tray item).
//
// StartScreenSync keeps such a screen, and the tray icons, in step with this process's own model:
// whenever the model notes a change (core/ui_changes.h), and only then, the GTK thread captures the
// model's state (taken without waiting for any dialog's thread) and shows it, once for a burst of
// changes. A person's input is given to the model (person_input.h) and then noted as a change, so
// that a widget the model did not follow is set back.
//
// Threads: the GTK thread only; StartScreenSync on the thread that initialised GTK.
#include <memory>
#include <vector>

#include "framework/backend/gtk/gtk_dialog_view.h"
#include "framework/backend/gtk/gtk_popup_menus.h"
#include "framework/backend/gtk/gtk_screen_links.h"
#include "framework/backend/screen/screen_state.h"

namespace framework {

class GtkScreen {
 public:
  explicit GtkScreen(GtkScreenLinks links) : links_(std::move(links)), popups_(links_) {}
  GtkScreen(const GtkScreen&) = delete;
  GtkScreen& operator=(const GtkScreen&) = delete;

  const GtkScreenLinks& links() const { return links_; }
  void Show(const ScreenState& state);

 private:
  GtkScreenLinks links_;
  std::vector<std::unique_ptr<GtkDialogView>> dialogs_;
  GtkPopupMenus popups_;
};

void StartScreenSync();

}  // namespace framework
