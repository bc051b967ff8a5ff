# One static library per layer of src/, each with an include root of its own.
#
#   quillox_layer(<folder> SOURCES <files...> [DEPENDS <folders below...>] [LIBRARIES <system libraries...>])
#
# makes qx_<folder> from src/<folder>. Its headers are included as
# "<folder>/name.h" through an include root that holds that one folder only, so a
# layer sees its own headers and those of the layers it declares, nothing else:
# an upward include does not compile. The declared layers are private to the
# layer: what they declare in turn is not seen, so a layer that includes a
# header of another layer (also through a header it includes, such as tap/tap.h
# bringing port/cable.h) declares that layer itself.
#
# It also makes qx_<folder>_layer_check: the whole library (every object, used
# or not) linked into an empty program with only the declared layers beside it,
# so a call into a layer that is not declared (an upward call) is an undefined
# symbol and fails the build.

function(quillox_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "SOURCES;DEPENDS;LIBRARIES")
  set(target qx_${folder})
  add_library(${target} STATIC ${layer_SOURCES})

  set(root ${PROJECT_BINARY_DIR}/include-roots/${folder})
  file(MAKE_DIRECTORY ${root})
  file(REMOVE ${root}/${folder})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})

  foreach(dependency IN LISTS layer_DEPENDS)
    target_link_libraries(${target} PRIVATE qx_${dependency})
  endforeach()
  if(layer_LIBRARIES)
    target_link_libraries(${target} PRIVATE ${layer_LIBRARIES})
  endif()
  target_compile_options(${target} PRIVATE ${QUILLOX_STRICT_WARNINGS})

  add_executable(${target}_layer_check ${PROJECT_SOURCE_DIR}/cmake/layer_check.cpp)
  target_link_libraries(${target}_layer_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
  set_target_properties(${target}_layer_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/layer-check)
endfunction()
