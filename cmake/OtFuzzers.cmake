# The application's fuzz targets (app/fuzz) need every reader they reach compiled by clang with
# the fuzzer's instrumentation, which one g++ tree cannot hold: they are built in a tree of their
# own, build/fuzz-tree, configured from the same sources with clang 15 and OT_FUZZ_INSTRUMENTED.
# Only the fuzz targets and the modules they link are compiled there. The programs land in
# build/fuzz beside the engine's. No test runs them, so they are not part of the default build:
# scripts/fuzz builds them before it runs them, and scripts/test builds them beside the tests (a
# tenth of a fresh build's compiling, which the build's own phase no longer waits for).
find_program(OT_FUZZ_CLANG NAMES clang-15)
find_program(OT_FUZZ_CLANG_CXX NAMES clang++-15)
if(NOT OT_FUZZ_CLANG OR NOT OT_FUZZ_CLANG_CXX)
  message(STATUS "No clang 15 (scripts/setup installs it): the application's fuzz targets are not built")
  return()
endif()

include(ExternalProject)
set(OT_FUZZ_BUILD_JOBS 4 CACHE STRING "Parallel jobs of the fuzz targets' tree (beside the main build's)")
ExternalProject_Add(ot_app_fuzzers
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz-tree
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    -DCMAKE_C_COMPILER=${OT_FUZZ_CLANG}
    -DCMAKE_CXX_COMPILER=${OT_FUZZ_CLANG_CXX}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DOT_FUZZ_INSTRUMENTED=ON
    -DOT_BUILD_BENCHMARKS=OFF
    -DOT_FUZZ_OUTPUT_DIR=${OT_FUZZ_OUTPUT_DIR}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target ot_fuzzers --parallel ${OT_FUZZ_BUILD_JOBS}
  BUILD_ALWAYS ON
  EXCLUDE_FROM_ALL ON
  INSTALL_COMMAND "")
