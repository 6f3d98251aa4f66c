// A shared library that is not a resource library: it lacks the Q7Resources entry point.
extern "C" int Q7SomethingElse(void) { return 1; }
