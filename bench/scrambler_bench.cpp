// Scrambler throughput on a 64 KiB text beside two baselines measured in the same run: a plain
// copy (memcpy) and a copy XORed with one fixed byte.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "control/service/data_file_scrambler.h"

namespace {

// 64 KiB. Each iteration of every case handles 65536 bytes, so the bytes-per-second figures of the
// baselines and the scrambler can be compared directly.
constexpr std::size_t kTextSize = 64 * 1024;

// Fills the text with bytes 1 to 251, repeating. For example, i = 0 gives 1, i = 250 gives 251 and
// i = 251 gives 1 again, so no byte is zero.
std::string Text() {
  std::string text(kTextSize, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(1 + i % 251);
  return text;
}

void BM_MemcpyBaseline(benchmark::State& state) {
  const std::string in = Text();
  std::string out(in.size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    // DoNotOptimize together with ClobberMemory keeps the compiler from dropping the copy as
    // stores that nothing reads.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_XorBaseline(benchmark::State& state) {
  const std::string in = Text();
  std::string out(in.size(), '\0');
  for (auto _ : state) {
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<char>(in[i] ^ 0x5A);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// Takes the transform as a function pointer so that one body measures both scrambler entry points.
// The output string is allocated inside the timed loop, so its allocation counts here but not in
// the baselines, which reuse `out`.
void BM_Scrambler(benchmark::State& state, std::string (*transform)(std::string_view)) {
  const std::string in = Text();
  for (auto _ : state) {
    std::string out = transform(in);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

BENCHMARK(BM_MemcpyBaseline);
BENCHMARK(BM_XorBaseline);
BENCHMARK_CAPTURE(BM_Scrambler, Scramble, &control::DataFileScrambler::Scramble);
BENCHMARK_CAPTURE(BM_Scrambler, ScrambleToText, &control::DataFileScrambler::ScrambleToText);

}  // namespace

BENCHMARK_MAIN();
