# Helpers for the project's own targets: warnings as errors apply to our code only.
include(GoogleTest)

function(q7_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                         -Wno-missing-field-initializers -Werror)
endfunction()

# q7_library(NAME SOURCES... [LIBS libs...]) : a static library of our own code.
function(q7_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  q7_warnings(${name})
endfunction()

# q7_program(NAME SOURCES... [LIBS libs...]) : a command in build/bin.
function(q7_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  q7_warnings(${name})
endfunction()

# q7_test(NAME SOURCES... [LIBS libs...]) : a GoogleTest executable in build/tests whose cases
# ctest runs one by one. Tests find the commands through Q7_BIN_DIR and may re-run themselves as
# child processes (tests/support/child_process.h).
function(q7_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} q7_test_support GTest::gmock)
  target_compile_definitions(${name} PRIVATE Q7_BIN_DIR="${Q7_BIN_DIR}"
                             Q7_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  q7_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# q7_bench(NAME SOURCES... [LIBS libs...]) : a Google Benchmark executable in build/bench.
function(q7_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  q7_warnings(${name})
endfunction()
