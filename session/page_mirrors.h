#pragma once
// The pages of the control program's HTML views, drawn here by the browser engine. The control
// program's view is the model (recording_html_view.h): for each page (screen_state.h's PageState)
// this loads the same address (res:// from the resource library loaded here, http and https
// directly) and then makes the owner's edits in order; a new load number loads again, new edits of
// the same load are made as they come. After a reconnect the whole state comes again and is
// mirrored the same way.
//
// The person's links, forms and edits in the engine are never followed here: they go to the
// control program as a person's input (person_input.h: page-navigate, page-value, page-check),
// which follows them only when its page could have produced them.
//
// Threads: the GTK thread only. Loading a page waits in GLib's main context (gtk_web_view.h), so
// Sync runs from an idle callback of its own and a state that comes meanwhile is mirrored after.
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "framework/backend/screen/person_input.h"
#include "framework/backend/screen/screen_state.h"
#include "framework/html/html_view.h"

namespace session {

class PageMirrors {
 public:
  // `give` sends a person's input; `host_of` names the dialog and control id that show view `view`.
  struct Host {
    framework::HWND dialog = 0;
    int control = 0;
  };
  PageMirrors(std::function<void(const framework::PersonInput&)> give,
              std::function<std::optional<Host>(framework::HWND view)> host_of)
      : give_(std::move(give)), host_of_(std::move(host_of)) {}
  ~PageMirrors();
  PageMirrors(const PageMirrors&) = delete;
  PageMirrors& operator=(const PageMirrors&) = delete;

  // Makes a view for each page (its widget can be placed at once) and schedules the loads and
  // edits; drops the views of pages gone.
  void Mirror(const std::vector<framework::PageState>& pages);
  // The widget that draws the page of view `view`, or null.
  GtkWidget* WidgetOf(framework::HWND view) const;

 private:
  struct Shown {
    std::unique_ptr<framework::HtmlView> view;
    std::uint64_t load = 0;       // 0: nothing loaded yet
    std::size_t edits_made = 0;
  };
  void Sync();
  static gboolean OnIdle(gpointer self);

  std::function<void(const framework::PersonInput&)> give_;
  std::function<std::optional<Host>(framework::HWND view)> host_of_;
  std::map<framework::HWND, std::unique_ptr<Shown>> mirrors_;
  std::vector<std::unique_ptr<Shown>> retired_;  // gone while a sync may be inside their view
  std::vector<framework::PageState> wanted_;
  guint idle_ = 0;
  bool syncing_ = false;
  bool again_ = false;
};

}  // namespace session
