#include "tests/gui/top_window.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

std::string TopWindowGeometry() {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return "";
  std::string geometry;
  for (unsigned i = count; i-- > 0;) {  // the top-most comes last
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    geometry = std::to_string(attributes.x) + "," + std::to_string(attributes.y) + " " +
               std::to_string(attributes.width) + "x" + std::to_string(attributes.height);
    break;
  }
  if (children) XFree(children);
  return geometry;
}
