#include "layer/layer_guard.h"

#include <pthread.h>

#include <cerrno>

namespace layer {
namespace {

thread_local bool inside_layer = false;
thread_local bool marked = false;

// A key whose destructor runs when a thread that used the layer ends, before the framework's own
// per-thread objects (made later, so destroyed after) close the thread's connections.
pthread_key_t EndingKey() {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    pthread_key_create(&made, [](void*) { inside_layer = true; });
    return made;
  }();
  return key;
}

}  // namespace

bool InsideLayer() { return inside_layer; }

Guard::Guard() : saved_errno_(errno), was_inside_(inside_layer) {
  if (!marked) {
    marked = true;
    pthread_setspecific(EndingKey(), &marked);
  }
  inside_layer = true;
}

Guard::~Guard() {
  inside_layer = was_inside_;
  errno = saved_errno_;
}

}  // namespace layer
