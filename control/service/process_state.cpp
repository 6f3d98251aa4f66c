#include "control/service/process_state.h"

namespace control {

PolicyState& ProcessPolicy() {
  // Never destroyed: worker threads may still read it while the process exits.
  static PolicyState* const state = new PolicyState;
  return *state;
}

}  // namespace control
