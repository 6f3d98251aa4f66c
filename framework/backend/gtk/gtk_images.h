#pragma once
// Pictures of the application's resource module (resource_module.h) as GDK pixbufs.
//
// Threads: any; each call decodes anew. The caller owns the returned reference (g_object_unref).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>

namespace framework {

// Icon `id` scaled to size x size pixels; null when there is no such icon or it cannot be read.
GdkPixbuf* LoadIconPixbuf(std::uint32_t id, int size);
// Bitmap `id` at its own size; null when there is no such bitmap or it cannot be read.
GdkPixbuf* LoadBitmapPixbuf(std::uint32_t id);

}  // namespace framework
