// The entry point of the browser engine's module (gtk_web_engine_module.h).
#include <memory>
#include <string>

#include "framework/backend/gtk/gtk_web_engine_module.h"
#include "framework/backend/gtk/gtk_web_view.h"

// Exported with C linkage so the loader's dlsym finds it by the unmangled name in
// kWebEngineModuleEntry.
extern "C" const framework::WebEngineModule* Q7WebEngineModule() {
  // Static storage: the returned pointer stays valid while the module stays loaded, and every call
  // returns the same table.
  static constexpr framework::WebEngineModule kModule{
      .create_view = [](const std::string& http_agent) -> std::unique_ptr<framework::HtmlView> {
        return std::make_unique<framework::GtkWebView>(http_agent);
      },
      .widget_of = &framework::GtkWebView::WidgetOf,
  };
  return &kModule;
}
