/*
 * Decodes icon and bitmap resources of the application's resource module into pixbufs, scaling
 * icons to the requested square size.
 */
#include "framework/backend/gtk/gtk_images.h"

#include "framework/core/resource_module.h"

namespace framework {
namespace {

GdkPixbuf* Decode(const Q7BinaryResource* resource) {
  if (resource == nullptr) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  // Both the write and the close must succeed; after a failed write the loader is still closed
  // before it is released.
  if (gdk_pixbuf_loader_write(loader, resource->data, resource->size, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns its pixbuf, so a reference is taken before the loader is unreferenced.
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

GdkPixbuf* LoadIconPixbuf(std::uint32_t id, int size) {
  auto module = AppResourceModule();
  GdkPixbuf* icon = module ? Decode(module->FindIcon(id)) : nullptr;
  // An icon already size x size is returned as decoded; a 32x32 icon asked for at 16 is scaled
  // down and the decoded reference dropped.
  if (icon == nullptr || (gdk_pixbuf_get_width(icon) == size && gdk_pixbuf_get_height(icon) == size)) return icon;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_BILINEAR);
  g_object_unref(icon);
  return scaled;
}

GdkPixbuf* LoadBitmapPixbuf(std::uint32_t id) {
  auto module = AppResourceModule();
  return module ? Decode(module->FindBitmap(id)) : nullptr;
}

}  // namespace framework
