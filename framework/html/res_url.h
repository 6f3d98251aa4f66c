#pragma once
// Addresses of pages and pictures inside resource libraries: res://NAME/RESOURCE, where NAME is a
// library's file name ("quorin7.dll") and RESOURCE one of its named resources ("ABOUT.HTM").
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/resource_module.h"

namespace framework {

struct ResResource {
  std::shared_ptr<const ResourceModule> module;
  const Q7NamedResource* resource = nullptr;  // lives as long as the process (see ResourceModule)
};

// Finds what a res:// URL (scheme in any case) names. NAME is the application's resource module
// when it equals that module's file name ignoring case; any other NAME is the library of that
// name (ResourceModule::Load), loaded once per process and kept, provided NAME ends in .dll (any
// case): loading a library runs its constructors, so no other library is ever loaded. RESOURCE
// is matched ignoring case; a query or fragment after it is ignored. On failure returns nullopt
// and puts the reason in `error`. Thread-safe.
std::optional<ResResource> FindResResource(std::string_view url, std::string& error);

// Whether the page at `page_url` may lead (by link, form or refresh) to `url`. A page fetched
// from the network may not lead into res:// addresses: loading a resource library named in such an
// address would run that library's start-up code on a remote page's say-so.
bool PageMayLeadTo(std::string_view page_url, std::string_view url);

}  // namespace framework
