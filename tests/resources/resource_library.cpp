/*
 * Builds the library's path from Q7_BIN_DIR and loads the module at most once, in a function-local
 * static that every later call shares. A failed load throws, and the next call tries again.
 * NamedText copies a named resource's bytes into a string, and returns an empty string when the
 * resource is absent.
 */
#include "tests/resources/resource_library.h"

#include <memory>
#include <stdexcept>

namespace resource_tests {

std::string LibraryPath() { return std::string(Q7_BIN_DIR) + "/quorin7.dll"; }

const framework::ResourceModule& Library() {
  static const std::shared_ptr<const framework::ResourceModule> module = [] {
    framework::ResourceLoadError error;
    auto loaded = framework::ResourceModule::Load(LibraryPath(), error);
    if (!loaded) throw std::runtime_error("cannot load quorin7.dll: " + error.text);
    return loaded;
  }();
  return *module;
}

std::string NamedText(std::string_view name) {
  const Q7NamedResource* resource = Library().FindNamedResource(name);
  if (!resource) return "";
  auto bytes = framework::Bytes(*resource);
  return {bytes.begin(), bytes.end()};
}

}  // namespace resource_tests
