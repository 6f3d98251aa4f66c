/*
 * Holds the lookup installed at start and asks it for an HTML view's engine widget.
 */
#include "framework/backend/gtk/gtk_engine_widget.h"

namespace framework {
namespace {

EngineWidgetLookup engine_lookup = nullptr;

}  // namespace

void SetEngineWidgetLookup(EngineWidgetLookup lookup) { engine_lookup = lookup; }

// Until a lookup is set, every view has no engine widget.
GtkWidget* EngineWidgetOf(const HtmlView* view) { return engine_lookup ? engine_lookup(view) : nullptr; }

}  // namespace framework
