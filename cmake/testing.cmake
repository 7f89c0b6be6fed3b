set(VEMRA_GTEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/gtest_suites.cmake")

set(VEMRA_TEST_UNITY_BATCH 32 CACHE STRING "Test sources compiled together in one unity batch (0: all of an executable)")

# vemra_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [NO_QT] [RESOURCE_LOCK lock...])
# One GoogleTest executable, linked with the harness, its suites listed into CTest with labels,
# a timeout from the per-case one and the headless Qt platform.
# NO_QT: GoogleTest's own main instead of the Qt harness, for code that has no Qt (the service).
# RESOURCE_LOCK: the cases never run at the same time as others holding one of the same locks (a fixed port).
function(vemra_add_gtest name)
  cmake_parse_arguments(ARG "NO_QT" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_NO_QT)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
    vemra_test_code(${name})  # the others get it with the tests' precompiled header
  else()
    target_link_libraries(${name} PRIVATE vemra_test_support ${ARG_LIBS})
    vemra_reuse_tests_pch(${name})
  endif()
  # The sources of one test executable compile in batches: each file alone is mostly the same
  # headers and instantiations over again. Names private to a test file must be unique within
  # its executable (an anonymous namespace spans the batch).
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VEMRA_TEST_UNITY_BATCH})
  # Every suite starts its executable anew. A position-independent one spends half of its start
  # relocating the sanitizers' static data (millions of relative relocations) into private pages;
  # a fixed-address one maps them straight from the file.
  target_link_options(${name} PRIVATE -no-pie)
  vemra_target_warnings(${name})
  # Each suite runs as one test, named <executable without "_tests">.<suite>.
  string(REGEX REPLACE "_tests$" "" prefix "${name}")
  # The case's limit goes to the process too, so a case that reruns itself in a child on xcb
  # gives that child as long as a loaded machine needs, within the limit.
  set(properties "LABELS [==[${ARG_LABELS}]==] ")
  string(APPEND properties "ENVIRONMENT [==[QT_QPA_PLATFORM=offscreen;VEMRA_CASE_TIMEOUT=${ARG_TIMEOUT}]==] ")
  string(APPEND properties "WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]")
  if(ARG_RESOURCE_LOCK)
    string(APPEND properties " RESOURCE_LOCK [==[${ARG_RESOURCE_LOCK}]==]")
  endif()
  set(properties_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.txt")
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  file(WRITE "${properties_file}" "${properties}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "EXE=$<TARGET_FILE:${name}>" -D "OUT=${suites_file}" -D "PREFIX=${prefix}"
            -D "CASE_TIMEOUT=${ARG_TIMEOUT}" -D "PROPERTIES_FILE=${properties_file}"
            -P "${VEMRA_GTEST_SUITES_SCRIPT}"
    BYPRODUCTS "${suites_file}"
    VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS [==[${suites_file}]==])\n  include([==[${suites_file}]==])\n"
    "else()\n  add_test([==[${prefix}_NOT_BUILT]==] [==[${prefix}_NOT_BUILT]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
