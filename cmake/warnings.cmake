# One place for the compiler warnings every target of ours builds with.
set(VEMRA_WARNING_FLAGS
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wformat=2 -Wno-missing-field-initializers)
# The fuzz preset builds with clang, which names GCC's -Wshadow=local differently.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(TRANSFORM VEMRA_WARNING_FLAGS REPLACE "^-Wshadow=local$" "-Wshadow-uncaptured-local")
endif()

# The flags go to the target's sources from the source tree only, not to the C++ that Qt
# generates into the build tree (moc, rcc, qmlcachegen, qmltyperegistrar): its warnings are not
# ours to fix and would bury the ones that are. Call it after the target's own sources are added.
#
# A unity build combines only sources without options of their own, so a target built that way
# (the client library, the test executables) takes the flags as a whole: its only generated C++
# is moc's output, which compiles clean under them.
function(vemra_target_warnings target)
  get_target_property(unity ${target} UNITY_BUILD)
  if(unity)
    target_compile_options(${target} PRIVATE ${VEMRA_WARNING_FLAGS})
    # GCC takes the batched sources for headers and then warns about every coroutine frame
    # that holds a type of an anonymous namespace.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(ours)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(c|cc|cpp|cxx)$")
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    string(FIND "${path}" "${CMAKE_BINARY_DIR}/" generated)
    if(NOT generated EQUAL 0)
      list(APPEND ours "${path}")
    endif()
  endforeach()
  if(ours)
    set_property(SOURCE ${ours} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${VEMRA_WARNING_FLAGS})
  endif()
endfunction()
