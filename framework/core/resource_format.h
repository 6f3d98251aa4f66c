/* The tables a resource library exports. A resource library is a shared object whose only export
 * is the C function Q7Resources, returning one Q7ResourceTable that lives as long as the library
 * (static data). Every text is a NUL-terminated byte string in the system's ANSI code page and is
 * never null ("" for no text); every array pointer may be null only when its count is 0. Ids are
 * unique within their table. Plain C, so that a library may be written in either language. */
#ifndef QUORIN7_FRAMEWORK_RESOURCE_FORMAT_H
#define QUORIN7_FRAMEWORK_RESOURCE_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever the layout of these tables changes; a library built for another layout is
 * refused by the loader. */
enum { Q7_RESOURCE_FORMAT_VERSION = 1 };

typedef struct Q7StringResource {
  uint32_t id;
  const char* text;
} Q7StringResource;

/* One control of a dialog template. Positions and sizes are in dialog units. */
typedef struct Q7DialogControl {
  int32_t id; /* -1 for controls that are never addressed (labels, pictures) */
  const char* window_class; /* "BUTTON", "STATIC", "EDIT", "LISTBOX", "COMBOBOX", "SysTreeView32", ... */
  const char* text;
  uint32_t image_id; /* a static picture's bitmap or icon id in place of a text; 0 for none */
  int16_t x, y, cx, cy;
  uint32_t style;
  uint32_t ex_style;
} Q7DialogControl;

typedef struct Q7DialogTemplate {
  uint32_t id;
  const char* caption;
  uint32_t style;
  uint32_t ex_style;
  const char* font_face;
  uint16_t point_size;
  int16_t x, y, cx, cy; /* dialog units */
  uint32_t menu_id;     /* menu bar of the dialog; 0 for none */
  const Q7DialogControl* controls;
  size_t control_count;
} Q7DialogTemplate;

/* Menu item flags, with the values of the Windows MF_ and MFS_ constants of the same meaning. */
enum {
  Q7_MENU_GRAYED = 0x0001,
  Q7_MENU_DISABLED = 0x0002,
  Q7_MENU_CHECKED = 0x0008,
  Q7_MENU_POPUP = 0x0010, /* opens `items`; command_id is unused */
  Q7_MENU_SEPARATOR = 0x0800,
  Q7_MENU_DEFAULT = 0x1000
};

typedef struct Q7MenuItem {
  const char* text; /* "&" marks the access key; "" for a separator */
  uint32_t command_id;
  uint32_t flags;
  const struct Q7MenuItem* items; /* a popup's items */
  size_t item_count;
} Q7MenuItem;

typedef struct Q7Menu {
  uint32_t id;
  const Q7MenuItem* items; /* the top level: a menu bar's titles, or the popups of a context menu */
  size_t item_count;
} Q7Menu;

/* An icon (.ico file bytes) or bitmap (.bmp file bytes) by id. */
typedef struct Q7BinaryResource {
  uint32_t id;
  const unsigned char* data;
  size_t size;
} Q7BinaryResource;

/* A resource found by name: pages ("HTML") and the images they reference ("BITMAP", "GIF", ...).
 * Names are matched without regard to ASCII case. */
typedef struct Q7NamedResource {
  const char* name;
  const char* type;
  const unsigned char* data;
  size_t size;
} Q7NamedResource;

typedef struct Q7VersionString {
  const char* key; /* "CompanyName", "FileDescription", "ProductName", ... */
  const char* value;
} Q7VersionString;

typedef struct Q7VersionInfo {
  uint16_t file_version[4];
  uint16_t product_version[4];
  const Q7VersionString* strings;
  size_t string_count;
} Q7VersionInfo;

typedef struct Q7ResourceTable {
  uint32_t format_version; /* Q7_RESOURCE_FORMAT_VERSION */
  const Q7StringResource* strings;
  size_t string_count;
  const Q7DialogTemplate* dialogs;
  size_t dialog_count;
  const Q7Menu* menus;
  size_t menu_count;
  const Q7BinaryResource* icons;
  size_t icon_count;
  const Q7BinaryResource* bitmaps;
  size_t bitmap_count;
  const Q7NamedResource* named;
  size_t named_count;
  const Q7VersionInfo* version; /* null when the library has none */
} Q7ResourceTable;

/* The entry point every resource library defines. */
const Q7ResourceTable* Q7Resources(void);
typedef const Q7ResourceTable* (*Q7ResourcesFunction)(void);

#ifdef __cplusplus
}
#endif

#endif
