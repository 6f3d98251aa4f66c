#pragma once
// What the harnesses share: the two halves of an input and a check that stops the run.
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace fuzz {

// The input as text, split at its first line break: many harnesses take two strings (a base
// address and a reference, a request and a rule text). Without a line break the second is empty.
inline std::pair<std::string_view, std::string_view> TwoParts(const unsigned char* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = text.find('\n');
  if (newline == std::string_view::npos) return {text, {}};
  return {text.substr(0, newline), text.substr(newline + 1)};
}

// A property that must hold for every input; libFuzzer keeps the input that broke it.
inline void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

}  // namespace fuzz
