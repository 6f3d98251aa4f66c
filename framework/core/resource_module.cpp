/*
 * Loads a resource library with dlopen, takes the table that its Q7Resources function returns,
 * checks every pointer in that table once, and builds id and name indexes over the library's
 * static data, so each later lookup is one hash probe that returns a pointer or null. Load decides
 * where to look (LoaderPath) and maps the loader's failures onto the two Windows-valued codes. A
 * malformed table gets the same code as a file that is not a library. A process-wide module,
 * guarded by its own mutex, holds the module that application loads use.
 */
#include "framework/core/resource_module.h"

#include <cerrno>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace framework {
namespace {

constexpr const char* kEntryPoint = "Q7Resources";
// Deeper nesting than any real menu; a bound keeps a cyclic table from recursing forever.
constexpr int kMaxMenuDepth = 16;

// Folds only ASCII a-z, so bytes above 0x7F keep their case, and names that differ only in such
// letters stay distinct.
std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

void Require(bool condition, const std::string& what) {
  if (!condition) throw std::invalid_argument("malformed resource table: " + what);
}

template <class Record>
void RequireArray(const Record* records, std::size_t count, const std::string& what) {
  Require(records != nullptr || count == 0, what + " array is null");
}

// Recurses into every item's items whether or not the item is flagged Q7_MENU_POPUP, so a plain
// item with a null items array and a nonzero count is refused too. Top-level items sit at depth 0,
// so 16 levels of nesting pass and a 17th throws.
void CheckMenuItems(const Q7MenuItem* items, std::size_t count, std::uint32_t menu_id, int depth) {
  const std::string menu = "menu " + std::to_string(menu_id);
  Require(depth <= kMaxMenuDepth, menu + " nests too deeply");
  RequireArray(items, count, menu + " item");
  for (std::size_t i = 0; i < count; ++i) {
    Require(items[i].text != nullptr, menu + " has an item without text");
    CheckMenuItems(items[i].items, items[i].item_count, menu_id, depth + 1);
  }
}

void CheckBinaries(const Q7BinaryResource* resources, std::size_t count, const std::string& kind) {
  RequireArray(resources, count, kind);
  for (std::size_t i = 0; i < count; ++i)
    RequireArray(resources[i].data, resources[i].size, kind + " " + std::to_string(resources[i].id));
}

// Every pointer the lookups hand out is checked here once, so that callers can trust them.
void CheckTable(const Q7ResourceTable& t) {
  // Checked first, so a table of another layout is refused before any other field is read with
  // this layout's meaning.
  Require(t.format_version == Q7_RESOURCE_FORMAT_VERSION,
          "format version " + std::to_string(t.format_version) + ", expected " +
              std::to_string(Q7_RESOURCE_FORMAT_VERSION));
  RequireArray(t.strings, t.string_count, "string");
  for (std::size_t i = 0; i < t.string_count; ++i)
    Require(t.strings[i].text != nullptr, "string " + std::to_string(t.strings[i].id) + " is null");
  RequireArray(t.dialogs, t.dialog_count, "dialog");
  for (std::size_t i = 0; i < t.dialog_count; ++i) {
    const Q7DialogTemplate& d = t.dialogs[i];
    const std::string dialog = "dialog " + std::to_string(d.id);
    Require(d.caption != nullptr && d.font_face != nullptr, dialog + " lacks a caption or font");
    RequireArray(d.controls, d.control_count, dialog + " control");
    for (std::size_t c = 0; c < d.control_count; ++c)
      Require(d.controls[c].window_class != nullptr && d.controls[c].text != nullptr,
              dialog + " has a control without class or text");
  }
  RequireArray(t.menus, t.menu_count, "menu");
  for (std::size_t i = 0; i < t.menu_count; ++i)
    CheckMenuItems(t.menus[i].items, t.menus[i].item_count, t.menus[i].id, 0);
  CheckBinaries(t.icons, t.icon_count, "icon");
  CheckBinaries(t.bitmaps, t.bitmap_count, "bitmap");
  RequireArray(t.named, t.named_count, "named resource");
  for (std::size_t i = 0; i < t.named_count; ++i) {
    const Q7NamedResource& r = t.named[i];
    Require(r.name != nullptr && r.type != nullptr, "a named resource lacks its name or type");
    RequireArray(r.data, r.size, std::string("named resource ") + r.name);
  }
  if (t.version) {
    RequireArray(t.version->strings, t.version->string_count, "version string");
    for (std::size_t i = 0; i < t.version->string_count; ++i)
      Require(t.version->strings[i].key != nullptr && t.version->strings[i].value != nullptr,
              "a version string is null");
  }
}

// The first record of an id wins, as a lookup that scans the table would find.
template <class Record>
std::unordered_map<std::uint32_t, const Record*> IndexById(const Record* records, std::size_t count) {
  std::unordered_map<std::uint32_t, const Record*> index;
  // emplace leaves an existing key untouched, so of two records with id 5 the index keeps the one
  // that comes first in the array.
  for (std::size_t i = 0; i < count; ++i) index.emplace(records[i].id, &records[i]);
  return index;
}

template <class Map, class Key>
typename Map::mapped_type Lookup(const Map& index, const Key& key) {
  auto it = index.find(key);
  return it == index.end() ? nullptr : it->second;
}

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  // When /proc/self/exe cannot be read, the path and its parent are empty, so LoaderPath tests
  // file_name against the working folder and returns it unchanged either way.
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

// AppResourceModule returns a copy of this shared_ptr, so a caller keeps its module alive even
// after SetAppResourceModule replaces it.
std::mutex app_module_lock;
std::shared_ptr<const ResourceModule> app_module;

}  // namespace

std::string LoaderPath(const std::string& file_name) {
  // A program running from folder F gets F/quorin7.dll for "quorin7.dll" when that file exists,
  // and the plain name otherwise.
  if (file_name.find('/') != std::string::npos) return file_name;
  std::filesystem::path own = ProgramFolder() / file_name;
  std::error_code ec;
  return std::filesystem::exists(own, ec) ? own.string() : file_name;
}

ResourceModule::ResourceModule(const Q7ResourceTable& table, std::string file_name)
    : file_name_(std::move(file_name)), version_(table.version) {
  // Indexing runs only after the check passes. A malformed table throws out of the constructor, so
  // no module exists that could hand out its pointers.
  CheckTable(table);
  strings_ = IndexById(table.strings, table.string_count);
  dialogs_ = IndexById(table.dialogs, table.dialog_count);
  menus_ = IndexById(table.menus, table.menu_count);
  icons_ = IndexById(table.icons, table.icon_count);
  bitmaps_ = IndexById(table.bitmaps, table.bitmap_count);
  for (std::size_t i = 0; i < table.named_count; ++i)
    named_.emplace(Upper(table.named[i].name), &table.named[i]);
}

std::shared_ptr<const ResourceModule> ResourceModule::Load(const std::string& file_name,
                                                           ResourceLoadError& error) {
  const std::string path = LoaderPath(file_name);
  dlerror();
  // RTLD_NOW resolves every symbol at load, so unresolved references fail here rather than later.
  // On success the handle stays open, which keeps the tables mapped.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    error.text = dlerror();
    // The loader says "No such file or directory" both for the library and for a library it
    // needs; Windows reports both as a module not found.
    bool missing = error.text.find(std::generic_category().message(ENOENT)) != std::string::npos;
    error.code = missing ? kErrorModNotFound : kErrorBadExeFormat;
    return nullptr;
  }
  // Every failure after a successful dlopen closes the handle and reports kErrorBadExeFormat.
  auto fail = [&](std::string text) {
    error = {kErrorBadExeFormat, std::move(text)};
    dlclose(handle);
    return nullptr;
  };
  auto entry = reinterpret_cast<Q7ResourcesFunction>(dlsym(handle, kEntryPoint));
  if (!entry) {
    const char* why = dlerror();
    // dlsym returns null without any dlerror text when the symbol exists but its value is null,
    // which is why the fallback message is built here.
    return fail(why ? why : path + ": " + kEntryPoint + " is null");
  }
  const Q7ResourceTable* table = entry();
  if (!table) return fail(path + ": " + kEntryPoint + " gave no resource table");
  try {
    return std::make_shared<const ResourceModule>(
        *table, std::filesystem::path(file_name).filename().string());
  } catch (const std::invalid_argument& e) {
    return fail(path + ": " + e.what());
  }
}

std::optional<std::string_view> ResourceModule::LoadString(std::uint32_t id) const {
  const Q7StringResource* entry = Lookup(strings_, id);
  if (!entry) return std::nullopt;
  // The view covers the table's NUL-terminated text without copying it.
  return entry->text;
}

const Q7DialogTemplate* ResourceModule::FindDialogTemplate(std::uint32_t id) const {
  return Lookup(dialogs_, id);
}

const Q7Menu* ResourceModule::FindMenu(std::uint32_t id) const { return Lookup(menus_, id); }

const Q7BinaryResource* ResourceModule::FindIcon(std::uint32_t id) const { return Lookup(icons_, id); }

const Q7BinaryResource* ResourceModule::FindBitmap(std::uint32_t id) const {
  return Lookup(bitmaps_, id);
}

const Q7NamedResource* ResourceModule::FindNamedResource(std::string_view name) const {
  // Each call builds an upper-cased copy of name, folded exactly as the keys were at build time.
  return Lookup(named_, Upper(name));
}

void SetAppResourceModule(std::shared_ptr<const ResourceModule> module) {
  std::lock_guard lock(app_module_lock);
  // When this was the last reference, the old module is released here, while the lock is still
  // held.
  app_module = std::move(module);
}

std::shared_ptr<const ResourceModule> AppResourceModule() {
  std::lock_guard lock(app_module_lock);
  return app_module;
}

}  // namespace framework
