// An ordinary shared library whose constructor leaves a mark in the environment, so a test can
// tell whether anything loaded it.
#include <cstdlib>

__attribute__((constructor)) static void MarkLoaded() { setenv("Q7_LOAD_PROBE", "loaded", 1); }
