// quorin7.dll as a library: what it exports and its version resource.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/resources/resource_library.h"
#include "tests/support/child_process.h"

namespace resource_tests {
namespace {

TEST(ResourceLibrary, ExportsOnlyTheTableEntryPoint) {
  if (!std::filesystem::exists("/usr/bin/nm")) GTEST_SKIP() << "binutils' nm is not installed";
  // `nm -D --defined-only` lists only the dynamic symbols the library defines itself, one per
  // line, with the symbol name as the last field.
  auto result = testing_support::RunProgram("/usr/bin/nm", {"-D", "--defined-only", LibraryPath()});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  std::istringstream lines(result.output);
  std::vector<std::string> exported;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) exported.push_back(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(exported, std::vector<std::string>{"Q7Resources"}) << result.output;
}

TEST(ResourceLibrary, CarriesTheVersionResource) {
  const Q7VersionInfo* version = Library().Version();
  ASSERT_NE(version, nullptr);
  // The four-part versions are copied into vectors so that a mismatch prints every part.
  EXPECT_EQ(std::vector<int>(version->file_version, version->file_version + 4),
            std::vector<int>({1, 0, 0, 1}));
  EXPECT_EQ(std::vector<int>(version->product_version, version->product_version + 4),
            std::vector<int>({7, 1, 2, 0}));

  std::map<std::string, std::string> strings;
  for (std::size_t i = 0; i < version->string_count; ++i)
    strings[version->strings[i].key] = version->strings[i].value;
  const std::map<std::string, std::string> fixed = {
      {"CompanyName", "Corvane"},  {"FileDescription", "Wardlane Resource DLL"},
      {"InternalName", "Quorin7"}, {"OriginalFilename", "Quorin7.DLL"},
      {"ProductName", "Halvex"},
  };
  // operator[] inserts an empty value for a missing key, so an absent string fails the comparison
  // instead of throwing.
  for (const auto& [key, value] : fixed) EXPECT_EQ(strings[key], value) << key;
  EXPECT_FALSE(strings["LegalCopyright"].empty());
}

}  // namespace
}  // namespace resource_tests
