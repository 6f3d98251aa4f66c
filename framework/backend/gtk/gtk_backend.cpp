#include "framework/backend/gtk/gtk_backend.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "framework/backend/gtk/gtk_event_loop.h"
#include "framework/backend/gtk/gtk_screen.h"
#include "framework/core/thread_queue.h"

namespace framework {
namespace {

// The model lays dialogs out with the base units of an 8-point "MS Sans Serif": 6 x 13 pixels
// (dialog_template.h). The largest size of a sans-serif font with that face's proportions whose
// own base units fit in those keeps every text inside its control's rectangle.
constexpr const char* kDialogFont = "Liberation Sans, Sans";
constexpr const char* kDialogFontCss = "\"Liberation Sans\", Sans";
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;

int FittingFontPixels() {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_text(layout, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", -1);
  int chosen = 9;
  for (int pixels = 13; pixels >= 9; --pixels) {
    PangoFontDescription* font = pango_font_description_from_string(kDialogFont);
    pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    // Words are mostly small letters, narrower than the average: half a pixel to spare.
    if (2 * width <= 52 * (2 * kBaseUnitX - 1) && height <= kBaseUnitY) {
      chosen = pixels;
      break;
    }
  }
  g_object_unref(layout);
  g_object_unref(context);
  return chosen;
}

// Adwaita's minimum sizes and paddings would override the template's rectangles.
constexpr const char* kStyle = R"css(
.q7-dialog, .q7-frame { background-color: #efefef; }
.q7-frame { box-shadow: inset 0 0 0 1px #8a8a8a; }
.q7-caption { background-color: #3a5f8f; }
.q7-caption label { color: #ffffff; font-weight: bold; }
.q7-caption button.q7-close { min-height: 0; min-width: 0; padding: 0 5px; margin: 1px 0;
  color: #ffffff; background: none; border: none; box-shadow: none; }
.q7-caption button.q7-close:hover { background-color: #c0392b; }
button, entry, combobox button, combobox entry { min-height: 0; min-width: 0; padding: 0 4px; }
button.q7-default { border-color: #2a2a2a; box-shadow: inset 0 0 0 1px #2a2a2a; }
checkbutton, radiobutton { min-height: 0; padding: 0; }
checkbutton check, radiobutton radio { min-height: 11px; min-width: 11px; margin: 0 4px 0 0; }
frame > border { border-color: #b8b8b8; }
frame > label { margin: 0 4px; }
menubar { min-height: 0; padding: 0; border: none; }
menubar > menuitem { min-height: 0; padding: 1px 6px; }
menu menuitem { min-height: 0; padding: 3px 8px; }
treeview.view { padding: 0 2px; }
.q7-statusbar { border-top: 1px solid #c4c4c4; }
.q7-statuspart { padding: 2px 4px; border-right: 1px solid #c4c4c4; }
.q7-page { background-color: #ffffff; }
.sunken { border: 1px solid #9a9a9a; }
)css";

void InstallStyle() {
  std::string css = "* { font-family: " + std::string(kDialogFontCss) + "; font-size: " +
                    std::to_string(FittingFontPixels()) + "px; }" + kStyle;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

bool StartGtkBackend() {
  // A library may start the backend again in a process that has it already.
  static bool started = false;
  if (started) return true;
  // Everything is drawn with cairo; probing OpenGL would load the display's GL driver, tens of
  // megabytes resident for nothing (GDK_GL set beforehand wins).
  setenv("GDK_GL", "disable", 0);
  if (!gtk_init_check(nullptr, nullptr)) return false;
  InstallStyle();
  ThreadQueue::Current()->SetEventLoop(std::make_unique<GtkEventLoop>());
  StartScreenSync();
  started = true;
  return true;
}

}  // namespace framework
