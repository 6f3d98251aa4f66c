#include "control/core/layer_request.h"

#include <boost/regex.hpp>
#include <stdexcept>

namespace control {

bool IsFilterableRequest(const std::string& text) {
  static const boost::regex host(R"(Host:\s*[^\s]+\s)");
  static const boost::regex get(R"(GET\s*[^\s]+\s)");
  static const boost::regex group(R"(^GROUP\s[^\n]*)");
  try {
    return (boost::regex_search(text, host) && boost::regex_search(text, get)) ||
           boost::regex_search(text, group);
  } catch (const std::runtime_error&) {
    return false;  // the engine gave up on this text (too complex to search)
  }
}

}  // namespace control
