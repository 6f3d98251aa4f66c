#include "framework/backend/gtk/gtk_web_engine.h"

#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "framework/backend/gtk/gtk_engine_widget.h"
#include "framework/backend/gtk/gtk_web_engine_module.h"
#include "framework/core/resource_module.h"
#include "framework/html/headless_html_view.h"
#include "framework/html/html_view_factory.h"
#include "platform/shell_open.h"

namespace framework {
namespace {

// The module, once loaded; null before and when loading failed.
const WebEngineModule* engine = nullptr;

// Loads the module on the first call; later calls repeat the answer. On failure, null with the
// reason in `error`, reported on stderr the first time.
const WebEngineModule* LoadEngine(std::string& error) {
  static const std::string failure = [] {
    const std::string path = LoaderPath(kWebEngineModuleFile);
    dlerror();
    // Never closed: the engine's threads run until the process ends.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto entry = handle ? reinterpret_cast<WebEngineModuleEntry>(dlsym(handle, kWebEngineModuleEntry)) : nullptr;
    if (entry) {
      engine = entry();
      return std::string();
    }
    const char* reason = dlerror();
    std::string text = reason ? reason : path + ": no " + kWebEngineModuleEntry;
    std::fprintf(stderr, "The browser engine cannot be loaded: %s\n", text.c_str());
    return text;
  }();
  error = failure;
  return engine;
}

// A window's view when the engine cannot be loaded: the headless model, so the window and its
// pages keep working, drawn as a label that says why no page is shown.
class EngineMissingView : public HeadlessHtmlView {
 public:
  EngineMissingView(const std::string& http_agent, const std::string& reason)
      : HeadlessHtmlView(http_agent),
        label_(GTK_WIDGET(g_object_ref_sink(gtk_label_new(("The page cannot be shown: " + reason).c_str())))) {
    gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
    gtk_widget_show(label_);
    Live().insert(this);
  }
  ~EngineMissingView() override {
    Live().erase(this);
    gtk_widget_destroy(label_);
    g_object_unref(label_);
  }

  static GtkWidget* LabelOf(const HtmlView* view) {
    for (const EngineMissingView* live : Live())
      if (static_cast<const HtmlView*>(live) == view) return live->label_;
    return nullptr;
  }

 private:
  static std::set<const EngineMissingView*>& Live() {
    static std::set<const EngineMissingView*> views;
    return views;
  }

  GtkWidget* label_;
};

GtkWidget* EngineWidget(const HtmlView* view) {
  return engine ? engine->widget_of(view) : EngineMissingView::LabelOf(view);
}

}  // namespace

void SetWebEngineEnvironment() {
  // - Pages are drawn into shared memory, never into GPU buffers (hardware acceleration NEVER), so
  //   this process needs no GL: with the GPU buffer renderer off and the render device named as
  //   none, the engine never initialises EGL here, whose driver would stay resident (about 50 MB)
  //   as long as the program runs.
  // - The pages' scripts are a few lines each: the interpreter runs them without the JIT's memory.
  // - Programs opened for the user (their browser, their mail program) do not inherit these.
  platform::SetEnvironmentForThisProgram("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  platform::SetEnvironmentForThisProgram("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null");
  platform::SetEnvironmentForThisProgram("JSC_useJIT", "0");
}

void UseWebEngineViews() {
  SetHtmlViewFactory([gtk_thread = std::this_thread::get_id()](const std::string& http_agent) -> std::unique_ptr<HtmlView> {
    if (std::this_thread::get_id() != gtk_thread) return nullptr;
    std::string error;
    if (const WebEngineModule* module = LoadEngine(error)) return module->create_view(http_agent);
    return std::make_unique<EngineMissingView>(http_agent, error);
  });
  SetEngineWidgetLookup(&EngineWidget);
}

}  // namespace framework
