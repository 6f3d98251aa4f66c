#pragma once
// A dialog or message box of the model drawn as an undecorated GTK window at the model's own
// screen rectangle: a frame, a caption bar that drags the window (and its close box when the
// dialog has a system menu), the menu bar of a window that has one and the client area with a view
// of each control at its rectangle. A dialog without a caption is dragged by its surface.
//
// Keys: Escape is the dialog's Escape; Enter clicks the push button that has the focus, else it is
// the dialog's Enter (its default button); while a page has the focus its keys are the page's.
// Focus follows the model both ways. Whatever the person does goes to the model through the
// screen's links (gtk_screen_links.h).
//
// Threads: the GTK thread only. The dialog itself may belong to any thread of the process.
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "framework/backend/gtk/gtk_control_view.h"
#include "framework/backend/gtk/gtk_screen_links.h"
#include "framework/ui/menu.h"
#include "framework/ui/ui_snapshot.h"

namespace framework {

class GtkDialogView {
 public:
  // `menu_bar`: the window's menu bar, null when it has none.
  GtkDialogView(const GtkScreenLinks& links, const WindowSnapshot& window, const Menu* menu_bar);
  ~GtkDialogView();
  GtkDialogView(const GtkDialogView&) = delete;
  GtkDialogView& operator=(const GtkDialogView&) = delete;

  HWND hwnd() const { return hwnd_; }
  void Update(const WindowSnapshot& window, const Menu* menu_bar);

 private:
  void BuildFrame(const WindowSnapshot& window);
  void BuildMenuBar(int width, int height);
  // Gives the window, its caption, menu bar and client area the snapshot's sizes.
  void Resize(const WindowSnapshot& window);
  // Builds the bar's items anew when `menu_bar` differs from what it shows.
  void RefreshMenuBar(const Menu* menu_bar);
  void Give(PersonInput input);
  void UpdateControls(const WindowSnapshot& window);
  // The view holding `focus` (a widget of this window), or null.
  GtkControlView* ViewOf(GtkWidget* focus) const;
  void SetModelFocus(int id);
  void MoveModel(int x, int y);

  static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, GtkDialogView* self);
  static gboolean OnDragPress(GtkWidget* widget, GdkEventButton* event, GtkDialogView* self);
  static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, GtkDialogView* self);
  static void OnCloseClicked(GtkButton* button, GtkDialogView* self);
  static gboolean OnConfigure(GtkWidget* widget, GdkEventConfigure* event, GtkDialogView* self);
  static void OnFocusChanged(GtkWindow* window, GtkWidget* widget, GtkDialogView* self);

  const GtkScreenLinks& links_;
  HWND hwnd_;
  bool message_box_;
  std::string icon_;
  GtkWidget* window_ = nullptr;
  GtkWidget* caption_ = nullptr;
  GtkWidget* title_ = nullptr;    // the caption's text
  GtkWidget* client_ = nullptr;   // GtkLayout of the client area
  GtkWidget* menu_bar_ = nullptr;
  std::unique_ptr<Menu> shown_bar_;  // what the menu bar's items were built from
  std::vector<std::unique_ptr<GtkControlView>> controls_;
  RECT rect_;                     // the window rectangle as last applied or moved to
  std::string title_text_;
  int model_focus_ = 0;
  int updating_ = 0;
};

}  // namespace framework
