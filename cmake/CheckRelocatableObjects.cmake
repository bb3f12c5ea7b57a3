# A test of the build tree (cmake -DSOURCE_DIR=... -DBUILD_DIR=... -P CheckRelocatableObjects.cmake):
# no object's compile command defines a macro as a path in the source or build folder, and no
# source the build writes includes one. The compiler cache rewrites the paths of sources, include
# folders and forced includes below the source folder, but not those: an object that held one
# differed from clone to clone, and a clone in a new folder compiled it again instead of taking
# it from the cache (the test programs and their sources are found at run time instead).
cmake_minimum_required(VERSION 3.25)

set(problems "")
file(STRINGS ${BUILD_DIR}/compile_commands.json commands REGEX "^  \"command\": ")
list(LENGTH commands commandCount)
if(commandCount EQUAL 0)
  message(FATAL_ERROR "${BUILD_DIR}/compile_commands.json lists no compile commands")
endif()
set(folderPatterns "")
foreach(folder IN ITEMS ${SOURCE_DIR} ${BUILD_DIR})
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${folder}")
  list(APPEND folderPatterns "${pattern}")
endforeach()
list(JOIN folderPatterns "|" folderPattern)
foreach(command IN LISTS commands)
  string(REGEX MATCHALL " -D[A-Za-z0-9_]+=[^ ]*(${folderPattern})[^ ]*" definitions "${command}")
  if(definitions)
    string(REGEX REPLACE ".* -o ([^ ]+).*" "\\1" object "${command}")
    string(REGEX REPLACE "=[^;]*" "" names "${definitions}")
    string(REPLACE ";" "" names "${names}")
    list(APPEND problems "${object}:${names}")
  endif()
endforeach()

file(GLOB_RECURSE written ${BUILD_DIR}/*-batches/*.cpp)
foreach(source IN LISTS written)
  file(READ ${source} text)
  string(FIND "${text}" "${SOURCE_DIR}/" at)
  if(NOT at EQUAL -1)
    list(APPEND problems "${source} includes a source by its path in ${SOURCE_DIR}")
  endif()
endforeach()

list(REMOVE_DUPLICATES problems)
list(LENGTH problems problemCount)
if(problemCount GREATER 0)
  list(SUBLIST problems 0 20 shown)
  list(JOIN shown "\n  " shownText)
  message(FATAL_ERROR "${problemCount} objects would differ in a clone in another folder, for example:\n  ${shownText}")
endif()
message(STATUS "None of ${commandCount} compile commands names the tree's folders")
