include(GoogleTest)

# vemra_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [NO_QT] [RESOURCE_LOCK lock])
# One GoogleTest executable, linked with the harness, its cases discovered into CTest
# with labels, a per-case timeout and the headless Qt platform.
# NO_QT: GoogleTest's own main instead of the Qt harness, for code that has no Qt (the service).
# RESOURCE_LOCK: the cases never run at the same time as others holding the same lock (a fixed port).
function(vemra_add_gtest name)
  cmake_parse_arguments(ARG "NO_QT" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_NO_QT)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
  else()
    target_link_libraries(${name} PRIVATE vemra_test_support ${ARG_LIBS})
  endif()
  vemra_target_warnings(${name})
  set(extra_properties)
  if(ARG_RESOURCE_LOCK)
    list(APPEND extra_properties RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      LABELS "${ARG_LABELS}"
      TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0"
      ${extra_properties})
endfunction()
