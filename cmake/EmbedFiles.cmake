# ot_embed_files(TARGET NAMESPACE ns [BASE_DIR dir] FILES ...)
# Compiles files (kernel sources, QML, JSON) into TARGET. The generated header
# "<TARGET>_embedded.h" declares, in namespace `ns`:
#   std::optional<std::string_view> embedded_file(std::string_view name);
#   std::span<const EmbeddedFile> embedded_files();
# where `name` is the file's path relative to BASE_DIR (default: the calling folder).
function(ot_embed_files)
  cmake_parse_arguments(ARG "" "TARGET;NAMESPACE;BASE_DIR" "FILES" ${ARGN})
  if(NOT ARG_BASE_DIR)
    set(ARG_BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(header ${out_dir}/${ARG_TARGET}_embedded.h)
  set(source ${out_dir}/${ARG_TARGET}_embedded.cpp)
  set(abs_files)
  set(names)
  foreach(f IN LISTS ARG_FILES)
    get_filename_component(abs ${f} ABSOLUTE)
    file(RELATIVE_PATH rel ${ARG_BASE_DIR} ${abs})
    list(APPEND abs_files ${abs})
    list(APPEND names ${rel})
  endforeach()
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${CMAKE_COMMAND}
      "-DHEADER=${header}" "-DSOURCE=${source}" "-DNAMESPACE=${ARG_NAMESPACE}"
      "-DFILES=${abs_files}" "-DNAMES=${names}" "-DTARGET=${ARG_TARGET}"
      -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFilesScript.cmake
    DEPENDS ${abs_files} ${PROJECT_SOURCE_DIR}/cmake/EmbedFilesScript.cmake
    COMMENT "Embedding files into ${ARG_TARGET}"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${header} ${source})
  target_include_directories(${ARG_TARGET} PUBLIC ${out_dir})
endfunction()
