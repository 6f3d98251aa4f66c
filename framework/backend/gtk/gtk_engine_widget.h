#pragma once
// The widget that draws an HTML view when a browser engine draws it. The engine lives in a
// module of its own (gtk_web_engine.h), loaded only by programs that show pages and only with
// their first page: loading the engine starts threads, which a library that is loaded and
// unloaded (the install library) must not do.
//
// Threads: SetEngineWidgetLookup once at start, before any window is made.
#include <gtk/gtk.h>

namespace framework {

class HtmlView;

using EngineWidgetLookup = GtkWidget* (*)(const HtmlView* view);

void SetEngineWidgetLookup(EngineWidgetLookup lookup);

// The engine's widget of `view`, or null when no engine draws it.
GtkWidget* EngineWidgetOf(const HtmlView* view);

}  // namespace framework
