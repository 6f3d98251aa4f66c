/*
 * Prefixes the error's what() text to form the reported line.
 */
#include "framework/core/exception.h"

namespace framework {

std::string CaughtErrorText(const std::exception& error) {
  return std::string("Caught error: ") + error.what();
}

}  // namespace framework
