#include "framework/html/res_url.h"

#include <map>
#include <mutex>
#include <strings.h>

#include "framework/html/url_resolution.h"

namespace framework {
namespace {

// Uses strcasecmp, so "A.DLL" and "a.dll" name the same file.
bool SameName(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Orders the cache ignoring case, so differently cased names share one entry and one load.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

// Resource libraries are ours and carry the .dll suffix. Loading a library runs its constructors,
// so an address may never make the program load any other library the loader would find.
bool IsResourceLibraryName(const std::string& name) {
  // The name must be longer than the suffix, so ".dll" alone is refused. For "x.dll", the 5
  // characters exceed 4, and the last 4 are compared.
  constexpr std::string_view kSuffix = ".dll";
  return name.size() > kSuffix.size() &&
         strcasecmp(name.c_str() + name.size() - kSuffix.size(), kSuffix.data()) == 0;
}

std::shared_ptr<const ResourceModule> ModuleNamed(const std::string& name, std::string& error) {
  // The application's module is checked first, so its file name needs no .dll suffix.
  if (auto app = AppResourceModule(); app && SameName(app->FileName(), name)) return app;
  if (!IsResourceLibraryName(name)) {
    error = "not a resource library: " + name;
    return nullptr;
  }
  // The lock covers both the lookup and the load, so two threads asking for one library load it
  // once. A failed load is not cached, so a later call tries again.
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<const ResourceModule>, CaseInsensitiveLess> loaded;
  std::lock_guard guard(lock);
  if (auto it = loaded.find(name); it != loaded.end()) return it->second;
  ResourceLoadError load_error;
  auto module = ResourceModule::Load(name, load_error);
  if (!module) {
    error = "cannot load the resource library " + name + ": " + load_error.text;
    return nullptr;
  }
  loaded.emplace(name, module);
  return module;
}

}  // namespace

std::optional<ResResource> FindResResource(std::string_view url, std::string& error) {
  if (UrlScheme(url) != "res" || url.substr(4, 2) != "//") {
    error = "not a res:// address: " + std::string(url);
    return std::nullopt;
  }
  std::string_view rest = url.substr(6);  // after "res://"
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size()) {
    error = "a res:// address names a library and a resource: " + std::string(url);
    return std::nullopt;
  }
  const std::string module_name(rest.substr(0, slash));
  const std::string resource_name(rest.substr(slash + 1));
  auto module = ModuleNamed(module_name, error);
  if (!module) return std::nullopt;
  const Q7NamedResource* resource = module->FindNamedResource(resource_name);
  if (!resource) {
    error = module_name + " has no resource named " + resource_name;
    return std::nullopt;
  }
  return ResResource{std::move(module), resource};
}

bool PageMayLeadTo(std::string_view page_url, std::string_view url) {
  const std::string page_scheme = UrlScheme(page_url);
  return UrlScheme(url) != "res" || (page_scheme != "http" && page_scheme != "https");
}

}  // namespace framework
