#pragma once
// String `id` of the application's resource module (quorin7.dll); "" when there is none.
// Thread-safe.
#include <cstdint>
#include <string>

#include "framework/core/resource_module.h"

namespace control {

inline std::string AppString(std::uint32_t id) {
  const auto module = framework::AppResourceModule();
  const auto text = module ? module->LoadString(id) : std::nullopt;
  return std::string(text.value_or(""));
}

}  // namespace control
