#pragma once
// The tables of the resource library, one file each; entry.cpp gathers them into the table that
// Q7Resources exports. Everything is static data that lives as long as the library.
#include <span>

#include "framework/core/resource_format.h"

namespace resources {

std::span<const Q7StringResource> Strings();
std::span<const Q7DialogTemplate> Dialogs();
std::span<const Q7Menu> Menus();
std::span<const Q7BinaryResource> Icons();
std::span<const Q7BinaryResource> Bitmaps();
std::span<const Q7NamedResource> NamedResources();  // pages and what they reference
const Q7VersionInfo& Version();

}  // namespace resources
