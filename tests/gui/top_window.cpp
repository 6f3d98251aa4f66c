#include "tests/gui/top_window.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

std::string TopWindowGeometry() {
  GdkDisplay* gdk_display = gdk_display_get_default();
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  // A window may go between the listing and the question about it: that error is no failure.
  gdk_x11_display_error_trap_push(gdk_display);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return "";
  }
  std::string geometry;
  for (unsigned i = count; i-- > 0;) {  // the top-most comes last
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    geometry = std::to_string(attributes.x) + "," + std::to_string(attributes.y) + " " +
               std::to_string(attributes.width) + "x" + std::to_string(attributes.height);
    break;
  }
  if (children) XFree(children);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  return geometry;
}
