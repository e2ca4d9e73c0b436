# orvalis_sources(VAR DIR [EXCLUDE regex...]): every .cpp below DIR, picked up at configure time
# (CONFIGURE_DEPENDS), so adding a file needs no CMake edit.
function(orvalis_sources var dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  foreach(rx IN LISTS ARG_EXCLUDE)
    list(FILTER found EXCLUDE REGEX "${rx}")
  endforeach()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# orvalis_static_library(NAME DIR [EXCLUDE regex...]): a static PIC library from a folder's sources.
function(orvalis_static_library name dir)
  orvalis_sources(srcs ${dir} ${ARGN})
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
endfunction()
