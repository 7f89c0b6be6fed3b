# Run after a test executable links: writes the CTest file that runs each of its GoogleTest suites
# as one test, in one process. A sanitized executable takes about half a second to start and to
# check its leaks at exit, longer than most cases take to run, so a process per case would spend
# most of the suite's time starting.
#
# -D EXE=<executable> -D OUT=<ctest file> -D PREFIX=<test name prefix> -D CASE_TIMEOUT=<seconds>
# -D PROPERTIES_FILE=<file holding further set_tests_properties arguments>
execute_process(COMMAND "${EXE}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${result}):\n${errors}")
endif()

# Drop the parameter comments ("  # GetParam() = ..."), which may hold any character.
string(REGEX REPLACE "[ ]+#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND DEFINED suite)
    math(EXPR cases_${suite} "${cases_${suite}} + 1")
  endif()
endforeach()

file(READ "${PROPERTIES_FILE}" properties)
# A suite counts as skipped only when every case was skipped: gtest lists the failed cases after
# the skipped ones, so a failure among skips, or with none passed, still fails.
set(all_skipped "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*([^[]|$)")
set(script "")
foreach(suite IN LISTS suites)
  # One case's limit, and half a minute more for each further case: a hang still ends the suite
  # in time.
  math(EXPR timeout "${CASE_TIMEOUT} + 30 * (${cases_${suite}} - 1)")
  set(name "${PREFIX}.${suite}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${timeout} "
    "SKIP_REGULAR_EXPRESSION [==[${all_skipped}]==] ${properties})\n")
endforeach()
file(WRITE "${OUT}" "${script}")
