#pragma once
// The framework's own errors (out of memory and the like). Message handlers and worker threads
// catch them at their top, report CaughtErrorText and drop them; nothing else is expected to
// recover from one.
#include <exception>
#include <stdexcept>
#include <string>

namespace framework {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The framework could not get the memory an operation needed.
class MemoryException : public Exception {
 public:
  MemoryException() : Exception("Out of memory.") {}
};

// "Caught error: " followed by the error's text: the form in which a dropped error is reported.
std::string CaughtErrorText(const std::exception& error);

}  // namespace framework
