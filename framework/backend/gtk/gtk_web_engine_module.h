#pragma once
// What the browser engine's module (quorin7-web.so, built from gtk_web_view.cpp and what it needs)
// offers the program that loads it (gtk_web_engine.h). The module links only the engine's
// libraries: the framework it builds on (queues, the factories, resources) is the program's own,
// which the program exports to it, so the process holds one copy of every framework singleton.
#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace framework {

class HtmlView;

struct WebEngineModule {
  // An engine view for the calling thread (the GTK thread).
  std::unique_ptr<HtmlView> (*create_view)(const std::string& http_agent);
  // The engine's widget of `view` when it is a live engine view, else null.
  GtkWidget* (*widget_of)(const HtmlView* view);
};

inline constexpr const char* kWebEngineModuleFile = "quorin7-web.so";
inline constexpr const char* kWebEngineModuleEntry = "Q7WebEngineModule";
using WebEngineModuleEntry = const WebEngineModule* (*)();

}  // namespace framework
