#pragma once
// A resource library: the strings, dialog templates, menus, icons, bitmaps, named resources (pages
// and their images) and version of one shared object in the format of resource_format.h. The
// control program loads quorin7.dll and makes it the application's resource module; the install
// library builds a module over its own tables.
//
// Lifetime: a loaded library is never unloaded, so every pointer and view a module hands out
// stays valid for the rest of the process. A module is immutable once built; all lookups are
// thread-safe.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "framework/core/resource_format.h"

namespace framework {

// Codes kept for a failed load, with the values of the Windows errors of the same meaning.
inline constexpr unsigned long kErrorModNotFound = 126;   // no such library (or a library it needs)
inline constexpr unsigned long kErrorBadExeFormat = 193;  // not a library, or not a resource library

struct ResourceLoadError {
  unsigned long code = 0;
  std::string text;  // the loader's own description, for the caller to show
};

class ResourceModule {
 public:
  // Loads a resource library. A plain file name is looked for in the running program's folder
  // first, then through the loader's normal search (LD_LIBRARY_PATH, the program's RUNPATH with
  // $ORIGIN, the system folders); a name holding "/" is taken as a path. Returns null on failure
  // and fills `error`: kErrorModNotFound when nothing of that name was found, kErrorBadExeFormat
  // when the file is not a shared object, lacks Q7Resources, or its tables are malformed.
  static std::shared_ptr<const ResourceModule> Load(const std::string& file_name,
                                                    ResourceLoadError& error);

  // A module over tables already in memory (a library reading its own resources). What `table`
  // points to must outlive the module; the table record itself need not. Throws std::invalid_argument when the tables break the format's rules.
  ResourceModule(const Q7ResourceTable& table, std::string file_name);

  // The library's file name without folder, as res:// addresses name it ("quorin7.dll").
  const std::string& FileName() const { return file_name_; }

  std::optional<std::string_view> LoadString(std::uint32_t id) const;
  const Q7DialogTemplate* FindDialogTemplate(std::uint32_t id) const;
  const Q7Menu* FindMenu(std::uint32_t id) const;
  const Q7BinaryResource* FindIcon(std::uint32_t id) const;
  const Q7BinaryResource* FindBitmap(std::uint32_t id) const;
  // By name, without regard to ASCII case ("about.htm" finds ABOUT.HTM).
  const Q7NamedResource* FindNamedResource(std::string_view name) const;
  const Q7VersionInfo* Version() const { return version_; }

 private:
  template <class Record>
  using IdIndex = std::unordered_map<std::uint32_t, const Record*>;

  std::string file_name_;
  const Q7VersionInfo* version_;
  IdIndex<Q7StringResource> strings_;
  IdIndex<Q7DialogTemplate> dialogs_;
  IdIndex<Q7Menu> menus_;
  IdIndex<Q7BinaryResource> icons_;
  IdIndex<Q7BinaryResource> bitmaps_;
  std::unordered_map<std::string, const Q7NamedResource*> named_;  // by upper-case name
};

// The module that the application's resource loads go to; null until set. Thread-safe.
void SetAppResourceModule(std::shared_ptr<const ResourceModule> module);
std::shared_ptr<const ResourceModule> AppResourceModule();

// What dlopen is given for a library of the program: its copy in the running program's folder
// when there is one, else `file_name` as given (a path, or a plain name for the loader's normal
// search).
std::string LoaderPath(const std::string& file_name);

// Views over the arrays of the tables.
inline std::span<const Q7DialogControl> Controls(const Q7DialogTemplate& dialog) {
  return {dialog.controls, dialog.control_count};
}
inline std::span<const Q7MenuItem> Items(const Q7Menu& menu) { return {menu.items, menu.item_count}; }
inline std::span<const Q7MenuItem> Items(const Q7MenuItem& popup) {
  return {popup.items, popup.item_count};
}
inline std::span<const unsigned char> Bytes(const Q7BinaryResource& resource) {
  return {resource.data, resource.size};
}
inline std::span<const unsigned char> Bytes(const Q7NamedResource& resource) {
  return {resource.data, resource.size};
}

}  // namespace framework
