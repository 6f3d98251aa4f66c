// Test main: runs a registered child entry point when asked to (multi-process tests re-run their
// own executable), else the tests.
#include <gmock/gmock.h>

#include "tests/support/child_process.h"

int main(int argc, char** argv) {
  if (auto code = testing_support::RunChildIfRequested(argc, argv)) return *code;
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
