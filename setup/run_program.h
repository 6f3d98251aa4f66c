#pragma once
// Running another program from quorin7-setup and waiting for it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace setup {

// Runs `program` (a path, or a name looked up in PATH) with `args` and setup's environment;
// its exit code (128 + the signal when killed), or nothing when it could not be started.
std::optional<int> Run(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace setup
