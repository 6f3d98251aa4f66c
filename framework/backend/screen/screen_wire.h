#pragma once
// The screen and a person's input as JSON, for the connection between the control program and
// the program that draws its screen in the person's session (docs/session-program.md has the
// messages that carry them). The encoding is complete: decoding what was encoded gives it back.
//
// Decoding takes nothing on trust: a value of the wrong type, a missing field or an unknown name
// throws WireError (the receiver drops that message), never anything else; what the values name
// (windows, controls, popups) is checked where they are used.
//
// Threads: any.
#include <cstdint>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "framework/backend/screen/person_input.h"
#include "framework/backend/screen/screen_state.h"

namespace framework {

struct WireError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A whole number that fits T; a float, a text or a number out of T's range throws WireError (a
// float converted to an integer type it does not fit is undefined behaviour).
template <class T>
T WireNumber(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    if (const auto n = value.get<std::uint64_t>(); std::in_range<T>(n)) return static_cast<T>(n);
  } else if (value.is_number_integer()) {
    if (const auto n = value.get<std::int64_t>(); std::in_range<T>(n)) return static_cast<T>(n);
  }
  throw WireError("not a whole number in range: " + value.dump());
}

nlohmann::json ScreenJson(const ScreenState& state);
ScreenState ScreenFromJson(const nlohmann::json& json);

nlohmann::json InputJson(const PersonInput& input);
PersonInput InputFromJson(const nlohmann::json& json);

}  // namespace framework
