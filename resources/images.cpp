// Icons and bitmaps by id, as the bytes of .ico and .bmp files (drawn by images/make-images.sh).
#include "embedded/banner_bmp.h"
#include "embedded/icon_ico.h"
#include "embedded/logo_bmp.h"
#include "resources/resource_tables.h"

namespace resources {
namespace {

constexpr Q7BinaryResource kIcons[] = {
    {1015, embedded::icon_ico,
     sizeof embedded::icon_ico},  // notification icon, 16 x 16, 256 colours
};

constexpr Q7BinaryResource kBitmaps[] = {
    {1003, embedded::banner_bmp, sizeof embedded::banner_bmp},  // 318 x 57, dialogs 1036 and 140
    {1012, embedded::logo_bmp, sizeof embedded::logo_bmp},      // 134 x 64, above the section tree
};

}  // namespace

std::span<const Q7BinaryResource> Icons() { return kIcons; }
std::span<const Q7BinaryResource> Bitmaps() { return kBitmaps; }

}  // namespace resources
