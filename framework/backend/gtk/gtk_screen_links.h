#pragma once
// What the GTK views of a screen reach besides GTK: where a person's input goes and which widget
// draws a page. In process (gtk_screen.h's StartScreenSync) the input is given to this process's
// model; in the session program it is sent to the control program, whose model it is.
//
// Threads: the GTK thread only.
#include <gtk/gtk.h>

#include <functional>

#include "framework/backend/screen/person_input.h"

namespace framework {

struct GtkScreenLinks {
  // A person's input, as a view took it from its widget.
  std::function<void(const PersonInput&)> give;
  // The widget that draws the page of the HTML view shown by control `view`; null for none yet.
  std::function<GtkWidget*(HWND view)> page_widget;
};

}  // namespace framework
