// Benchmark main for benchmarks that touch machine-wide objects: a private machine root, so that
// they never meet the objects of a running system.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string root = (std::filesystem::temp_directory_path() / "q7-bench-XXXXXX").string();
  if (!mkdtemp(root.data())) return 1;
  setenv("QUORIN7_MACHINE", root.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(root);
  return 0;
}
