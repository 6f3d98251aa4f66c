// Addresses the HTML view meets: a reference resolved against a page's address, a refresh's
// content, and res:// addresses of resource pages. Input: the base address, then after the first
// line break the reference (also read as a refresh's content and as an address of its own).
#include <string>

#include "framework/html/meta_refresh.h"
#include "framework/html/res_url.h"
#include "framework/html/url_resolution.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const auto [base, reference] = fuzz::TwoParts(data, size);
  if (auto resolved = framework::ResolveUrl(base, reference)) {
    // The base is a page's address and kept as it is; line breaks and tabs of the reference go.
    if (base.find_first_of("\t\n\r") == std::string_view::npos)
      fuzz::Check(resolved->find_first_of("\t\n\r") == std::string::npos, "a resolved address holds no line break or tab");
    framework::UrlScheme(*resolved);
    framework::ResolveUrl(*resolved, "../x/./y?q#f");
  }
  framework::ParseRefresh(reference, base);
  // res:// addresses name a library and a resource in it; an unknown library is looked up and
  // not found.
  if (framework::UrlScheme(reference) == "res") {
    std::string error;
    if (!framework::FindResResource(reference, error)) fuzz::Check(!error.empty(), "a failed lookup says why");
  }
  return 0;
}
