#include "framework/core/exception.h"

#include <gtest/gtest.h>
#include <new>

namespace {

// Handlers catch at their top; the text they report must read the same whatever was thrown.
std::string CaughtAtTheTop(void (*work)()) {
  try {
    work();
  } catch (const framework::Exception& e) {
    return "framework: " + framework::CaughtErrorText(e);
  } catch (const std::exception& e) {
    return "other: " + framework::CaughtErrorText(e);
  }
  return "nothing";
}

TEST(FrameworkException, IsCaughtAsTheFrameworkTypeWithItsTextFormatted) {
  EXPECT_EQ(CaughtAtTheTop([] { throw framework::MemoryException(); }),
            "framework: Caught error: Out of memory.");
  EXPECT_EQ(CaughtAtTheTop([] { throw framework::Exception("window 7 has no thread"); }),
            "framework: Caught error: window 7 has no thread");
  EXPECT_EQ(CaughtAtTheTop([] { throw std::bad_alloc(); }),
            "other: Caught error: std::bad_alloc");
}

}  // namespace
