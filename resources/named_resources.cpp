// Resources found by name: the pages of the preferences window (res://quorin7.dll/NAME) and
// what they reference relative to themselves (the banner, the shared style sheet).
#include <cstddef>

#include "embedded/ABOUT_HTM.h"
#include "embedded/ADMININCORRECT_HTM.h"
#include "embedded/ADMINLOGIN_HTM.h"
#include "embedded/ADMINLOGOUT_HTM.h"
#include "embedded/DISPLAYOPTIONSUPDATED_HTM.h"
#include "embedded/DISPLAYOPTIONS_HTM.h"
#include "embedded/MAINTENANCE_HTM.h"
#include "embedded/OFFLINE_HTM.h"
#include "embedded/PAGES_CSS.h"
#include "embedded/USERINCORRECT_HTM.h"
#include "embedded/USERLOGIN_HTM.h"
#include "embedded/USERLOGOUT_HTM.h"
#include "embedded/banner_bmp.h"
#include "resources/resource_tables.h"

namespace resources {
namespace {

// Taking the data by array reference makes N, the byte count stored with each entry, the array's
// own size, so it cannot be mistyped.
template <std::size_t N>
constexpr Q7NamedResource Named(const char* name, const char* type,
                                const unsigned char (&data)[N]) {
  return {name, type, data, N};
}

// Each entry pairs a lookup name and a type word with its bytes. The pages refer to BANNER.BMP and
// PAGES.CSS by these names relative to themselves. BANNER.BMP points at the same
// embedded::banner_bmp array as bitmap 1003 in images.cpp, so the bytes are stored once and
// reached by both id and name.
constexpr Q7NamedResource kNamed[] = {
    Named("ABOUT.HTM", "HTML", embedded::ABOUT_HTM),
    Named("ADMINLOGIN.HTM", "HTML", embedded::ADMINLOGIN_HTM),
    Named("ADMININCORRECT.HTM", "HTML", embedded::ADMININCORRECT_HTM),
    Named("ADMINLOGOUT.HTM", "HTML", embedded::ADMINLOGOUT_HTM),
    Named("DISPLAYOPTIONS.HTM", "HTML", embedded::DISPLAYOPTIONS_HTM),
    Named("DISPLAYOPTIONSUPDATED.HTM", "HTML", embedded::DISPLAYOPTIONSUPDATED_HTM),
    Named("MAINTENANCE.HTM", "HTML", embedded::MAINTENANCE_HTM),
    Named("OFFLINE.HTM", "HTML", embedded::OFFLINE_HTM),
    Named("USERLOGIN.HTM", "HTML", embedded::USERLOGIN_HTM),
    Named("USERINCORRECT.HTM", "HTML", embedded::USERINCORRECT_HTM),
    Named("USERLOGOUT.HTM", "HTML", embedded::USERLOGOUT_HTM),
    Named("BANNER.BMP", "BITMAP", embedded::banner_bmp),
    Named("PAGES.CSS", "CSS", embedded::PAGES_CSS),
};

}  // namespace

// A span over the static table, gathered by entry.cpp.
std::span<const Q7NamedResource> NamedResources() { return kNamed; }

}  // namespace resources
