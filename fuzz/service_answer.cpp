// The filtering service's answer body, read line by line as the HTTP client hands it over (a line
// ends at "\n"; a "\r" before it stays): every key, repeated keys, huge numbers. The same lines,
// with the "\r" taken off, are what the category-name answer lists.
#include <string>
#include <string_view>

#include "control/service/category_mask.h"
#include "control/service/service_query.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  control::ServiceAnswer answer;
  while (!body.empty()) {
    const std::size_t newline = body.find('\n');
    std::string_view line = body.substr(0, newline);
    body = newline == std::string_view::npos ? std::string_view() : body.substr(newline + 1);
    control::ParseAnswerLine(line, answer);
    std::string_view name = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
    fuzz::Check(name.find('\n') == std::string_view::npos, "a listed name holds no line break");
  }
  fuzz::Check(answer.group_data.find('\n') == std::string::npos &&
                  answer.user_data.find('\n') == std::string::npos,
              "a data value ends with its line");
  control::CategoriesAllowed(answer.category_bits, answer.response);
  return 0;
}
