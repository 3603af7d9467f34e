# Read by ctest before it runs anything (a TEST_INCLUDE_FILES entry): lists the tests of hx_tests
# and adds one ctest entry per suite, so one process runs a whole suite. Starting the test program
# is what costs, not a test: one process per test was most of the native suite's time.
#
# Suites matched by HX_OWN_PROCESS (set by the generated file that includes this one) get one
# process per test instead; tests/CMakeLists.txt says for each why it needs that. Suites matched
# by HX_BERLIN_TIME run with TZ=Europe/Berlin, those by HX_JERUSALEM_TIME with TZ=Asia/Jerusalem.
#
# Each gtest entry writes its results to ${HX_RESULTS}/<entry>.xml, which scripts/test adds up.
execute_process(COMMAND ${HX_TEST_EXE} --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 120)
if(NOT rc EQUAL 0)
  add_test(hx_tests.list ${HX_TEST_EXE} --gtest_list_tests)
  return()
endif()
file(MAKE_DIRECTORY ${HX_RESULTS})
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( |$)")
    set(suite ${CMAKE_MATCH_1})
    list(APPEND suites ${suite})
  elseif(line MATCHES "^  ([A-Za-z0-9_/]+)" AND NOT suite STREQUAL "" AND suite MATCHES "${HX_OWN_PROCESS}")
    set(name ${suite}.${CMAKE_MATCH_1})
    string(REPLACE "/" "_" file ${name})
    add_test(${name} ${HX_TEST_EXE} --gtest_filter=${name} --gtest_output=xml:${HX_RESULTS}/${file}.xml)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "HX_TEST=1" LABELS native)
  endif()
endforeach()
foreach(suite IN LISTS suites)
  if(suite MATCHES "${HX_OWN_PROCESS}")
    continue()
  endif()
  string(REPLACE "/" "_" file ${suite})
  add_test(${suite} ${HX_TEST_EXE} --gtest_filter=${suite}.* --gtest_output=xml:${HX_RESULTS}/${file}.xml)
  set(environment "HX_TEST=1")
  if(suite MATCHES "${HX_BERLIN_TIME}")
    set(environment "HX_TEST=1;TZ=Europe/Berlin")
  elseif(suite MATCHES "${HX_JERUSALEM_TIME}")
    set(environment "HX_TEST=1;TZ=Asia/Jerusalem")
  endif()
  set_tests_properties(${suite} PROPERTIES ENVIRONMENT "${environment}" LABELS native)
endforeach()
