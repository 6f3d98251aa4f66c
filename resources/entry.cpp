// The library's only export: the table that the framework's resource module reads.
#include "resources/resource_tables.h"

extern "C" __attribute__((visibility("default"))) const Q7ResourceTable* Q7Resources(void) {
  using namespace resources;
  static const Q7ResourceTable table = {
      Q7_RESOURCE_FORMAT_VERSION,
      Strings().data(),
      Strings().size(),
      Dialogs().data(),
      Dialogs().size(),
      Menus().data(),
      Menus().size(),
      Icons().data(),
      Icons().size(),
      Bitmaps().data(),
      Bitmaps().size(),
      NamedResources().data(),
      NamedResources().size(),
      &Version(),
  };
  return &table;
}
