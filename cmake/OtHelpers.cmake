# Module and test helpers shared by every folder.

# ot_add_library(NAME SOURCES ... [DEPS ...])
# One static library per module. Position-independent with hidden visibility, so the engine
# modules can be linked into the one shared library that exports only its C interface.
function(ot_add_library NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  set_target_properties(${NAME} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(ARG_DEPS)
    target_link_libraries(${NAME} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# ot_add_test(NAME SOURCES ... [LIBS ...] [LABELS unit|gpu|gui|integration|sanitizer] [TIMEOUT s] [XVFB]
#             [FIXTURES_SETUP name | FIXTURES_REQUIRED name])
# A GoogleTest executable whose cases are listed as it links, so each case runs as its own CTest
# test in parallel. OT_SOURCE_DIR and OT_BUILD_DIR name the tree's folders in its
# sources (see ot_test_folders); the shared main() (cmake/test_main) exports them as environment
# variables of the same names, and puts `gui` tests on Qt's offscreen platform. XVFB programs run
# themselves under xvfb-run with real windows on X11 (xcb) and Qt Quick's OpenGL scene graph (Mesa
# llvmpipe).
# `sanitizer` marks a unit-test program whose faults show only under the address and
# undefined-behaviour sanitizers (a use after free that happens to work, a leak): scripts/test runs
# those programs again in a sanitizer tree, which builds just them through the target
# ot_sanitizer_tests. A program has one label: the tests' discovery spreads a list of them over the
# properties after it, so each case kept the first label only and lost its timeout and cost (a
# program labelled "unit sanitizer" never ran in the sanitizer tree); a second label is refused.
# A program listed in OT_TEST_COSTS gives each of its cases that cost (see there).
# FIXTURES_SETUP makes the program's cases the makers of a fixture made once per build folder, and
# FIXTURES_REQUIRED makes CTest start a program's cases only after those passed (and not at all
# when they failed): several programs that need one slow fixture would otherwise start at once and
# hold a test slot each while one of them makes it.

# The longest test programs and about how many seconds their longest case took in a run of every
# integration test at once on 16 busy cores (the export, window and video programs of 150 s and less:
# in a whole clean run at a load of 40, where they started last and ended a minute after the rest).
# CTest starts the costliest tests first; a fresh build tree has no timings of an earlier run, so
# without these it starts tests in the order they were declared, and a case of ten minutes that
# starts late keeps the whole run waiting on a few cores.
# The first program here makes the realistic project that three others share (they start once it
# is made). Refresh from build/Testing/Temporary/CTestCostData.txt when a program's time changes.
set(OT_TEST_COSTS
  ot_realistic_training_project_fixture=720
  ot_processing_views_integration_tests=490
  ot_reconstruction_strategy_colmap_tests=390
  ot_processing_integration_tests=380
  ot_viewer_trained_export_tests=330
  ot_reconstruction_adaptive_pipeline_colmap_tests=280
  vrenna_ffi_quality_tests=240
  ot_reconstruction_runner_colmap_tests=210
  ot_viewer_export_integration_tests=150
  ot_entry_unfinished_work_tests=150
  ot_entry_video_playback_tests=130
  ot_entry_reconstruction_responsiveness_tests=120
  ot_entry_walk_tests=120
  ot_reconstruction_health_colmap_tests=90
  ot_entry_quit_during_settle_tests=70
  ot_entry_benchmark_odd_photos_tests=60
  ot_video_recovery_tests=55)

# ot_test_folders(): the library that tells test and benchmark programs where the sources and the
# build tree are (cmake/test_main/test_folders.h), which every C++ source of a program that links it
# reads first. The folders are found when the program runs, from a note at the top of the build
# tree, rather than written into the objects: with the paths in their text, the objects of every
# test program that named a folder missed the compiler cache in a clone in a new folder.
function(ot_test_folders)
  if(TARGET ot_test_folders)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/ot-source-folder.txt CONTENT "${PROJECT_SOURCE_DIR}\n")
  set(header ${PROJECT_SOURCE_DIR}/cmake/test_main/test_folders.h)
  add_library(ot_test_folders STATIC ${PROJECT_SOURCE_DIR}/cmake/test_main/test_folders.cpp)
  target_include_directories(ot_test_folders PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(ot_test_folders INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-include> $<$<COMPILE_LANGUAGE:CXX>:${header}>)
endfunction()

# ot_test_main(KIND): the object library of the shared main() for programs of that kind (plain,
# gui: offscreen windows, xvfb: real windows), compiled once per tree instead of once per program:
# some 150 programs compiled it for about two seconds each, and in a clone in another folder each
# of those compiles missed the compiler cache, as the folders it named were in its text.
function(ot_test_main KIND)
  if(TARGET ot_test_main_${KIND})
    return()
  endif()
  ot_test_folders()
  add_library(ot_test_main_${KIND} OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_main/test_main.cpp)
  target_include_directories(ot_test_main_${KIND} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(ot_test_main_${KIND} PRIVATE GTest::gtest PUBLIC ot_test_folders)
  if(KIND STREQUAL "gui")
    target_compile_definitions(ot_test_main_${KIND} PRIVATE OT_GUI_TEST)
  elseif(KIND STREQUAL "xvfb")
    target_compile_definitions(ot_test_main_${KIND} PRIVATE OT_XVFB_TEST)
  endif()
  # Programs with windows finish the worker threads left behind before their statics go.
  if(NOT KIND STREQUAL "plain")
    target_link_libraries(ot_test_main_${KIND} PUBLIC ot_platform_qt)
  endif()
endfunction()

# ot_test_batches(OUT NAME SOURCES ...): the sources a test program compiles, its own C++ sources
# taken a few at a time into one source each (in the build folder, ${NAME}-batches/), which includes
# them by their paths in the source tree. Those sources include much the same Qt, Quick and
# GoogleTest headers, whose reading is most of what each one costs: three window-test sources
# compiled in 47 CPU-seconds together against 110 apart. CMake's own unity build includes them by
# absolute paths, which would make every clone in a new folder miss the compiler cache. A batch
# of one is the source itself, and so is a source marked SKIP_UNITY_BUILD_INCLUSION (by
# set_source_files_properties before its ot_add_test), whose names would clash with another's.
# The sources stay noted as built for ot_check_test_sources.
set(OT_TEST_BATCH_SIZE 8 CACHE STRING "How many of a test program's sources are compiled as one")
function(ot_test_batches OUT NAME)
  set(kept "")
  set(batchable "")
  foreach(source IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE absolute)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${absolute}" NORMALIZE inSourceTree)
    get_source_file_property(alone ${absolute} SKIP_UNITY_BUILD_INCLUSION)
    if(inSourceTree AND absolute MATCHES "\\.(cpp|cc)$" AND NOT alone)
      list(APPEND batchable ${absolute})
    else()
      list(APPEND kept ${source})
    endif()
  endforeach()
  list(LENGTH batchable count)
  if(count LESS 2 OR OT_TEST_BATCH_SIZE LESS 2)
    set(${OUT} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  ot_note_test_sources(${batchable})
  # As many batches as the size asks for, of sizes as even as they go (9 sources: 5 and 4).
  math(EXPR batches "(${count} + ${OT_TEST_BATCH_SIZE} - 1) / ${OT_TEST_BATCH_SIZE}")
  math(EXPR perBatch "(${count} + ${batches} - 1) / ${batches}")
  set(index 0)
  while(batchable)
    list(SUBLIST batchable 0 ${perBatch} members)
    list(LENGTH members size)
    foreach(member IN LISTS members)
      list(POP_FRONT batchable)
    endforeach()
    if(size EQUAL 1)
      list(APPEND kept ${members})
      break()
    endif()
    set(text "// Made by ot_test_batches (cmake/OtHelpers.cmake).\n")
    foreach(member IN LISTS members)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${member})
      string(APPEND text "#include \"${relative}\"\n")
    endforeach()
    set(batch ${CMAKE_CURRENT_BINARY_DIR}/${NAME}-batches/batch-${index}.cpp)
    file(CONFIGURE OUTPUT ${batch} CONTENT "${text}")
    list(APPEND kept ${batch})
    math(EXPR index "${index} + 1")
  endwhile()
  set(${OUT} ${kept} PARENT_SCOPE)
endfunction()

function(ot_add_test NAME)
  if(NOT OT_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "XVFB" "TIMEOUT;FIXTURES_SETUP;FIXTURES_REQUIRED" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  list(LENGTH ARG_LABELS labelCount)
  if(labelCount GREATER 1)
    message(FATAL_ERROR "ot_add_test(${NAME}): one label, not '${ARG_LABELS}': CTest would keep only the first")
  endif()
  if(NOT ARG_LABELS MATCHES "^(unit|gpu|gui|integration|sanitizer)$")
    message(FATAL_ERROR "ot_add_test(${NAME}): unknown label '${ARG_LABELS}'")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(cost 0)
  foreach(entry IN LISTS OT_TEST_COSTS)
    if(entry MATCHES "^${NAME}=([0-9]+)$")
      set(cost ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if("sanitizer" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY OT_SANITIZER_TEST_TARGETS ${NAME})
  endif()
  if(ARG_XVFB)
    set(mainKind xvfb)
  elseif(ARG_LABELS STREQUAL "gui")
    set(mainKind gui)
  else()
    set(mainKind plain)
  endif()
  ot_test_main(${mainKind})
  ot_test_batches(sources ${NAME} ${ARG_SOURCES})
  add_executable(${NAME} ${sources})
  set_target_properties(${NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OT_TEST_BIN_DIR})
  # A test's own code is debugged from its failure message far more than in a debugger: line tables
  # (for backtraces and the sanitizers' reports) without the types and variables of every template
  # it instantiates take a window test's source a third less time to compile. It is optimised
  # lightly (never above the tree's own level: the sanitizer tree builds at -O0): what it tests is
  # the libraries', built as the application is, while -O2 took a batch of window tests about a
  # fifth more processor time than -O1.
  target_compile_options(${NAME} PRIVATE -g1)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" buildType)
  if("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${buildType}}" MATCHES "-O[23s]")
    target_compile_options(${NAME} PRIVATE -O1)
  endif()
  target_include_directories(${NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${NAME} PRIVATE ot_test_main_${mainKind})
  if("gui" IN_LIST ARG_LABELS)
    target_compile_definitions(${NAME} PRIVATE OT_GUI_TEST)
  endif()
  if(ARG_XVFB)
    # Its main() starts its X server (cmake/test_main/test_main.cpp).
    target_compile_definitions(${NAME} PRIVATE OT_XVFB_TEST)
  endif()
  target_link_libraries(${NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  set(fixtures "")
  if(ARG_FIXTURES_SETUP)
    list(APPEND fixtures FIXTURES_SETUP ${ARG_FIXTURES_SETUP})
  endif()
  if(ARG_FIXTURES_REQUIRED)
    list(APPEND fixtures FIXTURES_REQUIRED ${ARG_FIXTURES_REQUIRED})
  endif()
  # The tests are listed as the program links, beside the rest of the build: listed when CTest
  # starts, one program after another, they held every test back for 45 s (a program of windows
  # takes half a second to load its libraries).
  gtest_discover_tests(${NAME}
    DISCOVERY_MODE POST_BUILD
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_LABELS} TIMEOUT ${ARG_TIMEOUT} COST ${cost} ${fixtures})
endfunction()

# ot_add_benchmark(NAME SOURCES ... [LIBS ...]): a Google Benchmark program in build/bench, whose
# sources name the tree's folders as the tests' do (OT_SOURCE_DIR, OT_BUILD_DIR).
function(ot_add_benchmark NAME)
  if(NOT OT_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  ot_test_folders()
  add_executable(${NAME} ${ARG_SOURCES})
  set_target_properties(${NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_include_directories(${NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${NAME} PRIVATE ${ARG_LIBS} ot_test_folders benchmark::benchmark Threads::Threads)
endfunction()

# ot_note_test_sources(FILES ...): sources under a "tests" folder that a CMakeLists.txt builds by
# its own command rather than as a target's sources (the clang-built fuzz programs).
function(ot_note_test_sources)
  foreach(file IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE absolute)
    set_property(GLOBAL APPEND PROPERTY OT_NOTED_TEST_SOURCES ${absolute})
  endforeach()
endfunction()

# ot_check_test_sources(): every C++ source under a "tests" folder of app/ and engine/ is built
# by some target (or noted by ot_note_test_sources). A test file that no CMakeLists.txt lists
# would otherwise never compile or run while looking like coverage; the glob is re-checked at
# build time, so a new stray file fails the build too.
function(ot_check_test_sources)
  file(GLOB_RECURSE candidates CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/app/*.cpp ${PROJECT_SOURCE_DIR}/app/*.cc
    ${PROJECT_SOURCE_DIR}/engine/*.cpp ${PROJECT_SOURCE_DIR}/engine/*.cc)
  list(FILTER candidates INCLUDE REGEX "/tests/")
  get_property(listed GLOBAL PROPERTY OT_NOTED_TEST_SOURCES)
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending directory)
    get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${children})
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(sources ${target} SOURCES)
      if(NOT sources)
        continue()
      endif()
      get_target_property(sourceDir ${target} SOURCE_DIR)
      foreach(source IN LISTS sources)
        if(source MATCHES "^\\$<")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${sourceDir} NORMALIZE OUTPUT_VARIABLE absolute)
        list(APPEND listed ${absolute})
      endforeach()
    endforeach()
  endwhile()
  set(stray "")
  foreach(candidate IN LISTS candidates)
    cmake_path(NORMAL_PATH candidate)
    if(NOT candidate IN_LIST listed)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${candidate})
      list(APPEND stray ${relative})
    endif()
  endforeach()
  if(stray)
    list(JOIN stray "\n  " strayText)
    message(FATAL_ERROR "Test sources that no target builds (add them to an ot_add_test):\n  ${strayText}")
  endif()
endfunction()
