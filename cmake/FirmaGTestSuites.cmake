# Run by firma_gtest_suites (FirmaGTest.cmake) after a build: lists the suites of EXECUTABLE and
# writes to OUTPUT one add_test per suite, named PREFIX.SUITE (ONLY, EXCLUDE and SERVER: see
# FirmaGTest.cmake).
execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKING_DIR}"
                OUTPUT_VARIABLE listing
                RESULT_VARIABLE result
                TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}")
endif()

set(script "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # A suite line is "Suite." or "Prefix/Suite." (a typed suite adds "  # TypeParam = ...");
  # its tests follow on lines indented by two spaces.
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.(  #.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${PREFIX}.${suite}")
    set(keep TRUE)
    if(NOT ONLY STREQUAL "" AND NOT suite MATCHES "${ONLY}")
      set(keep FALSE)
    endif()
    if(NOT EXCLUDE STREQUAL "" AND suite MATCHES "${EXCLUDE}")
      set(keep FALSE)
    endif()
    if(keep)
      string(APPEND script
             "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
             "set_tests_properties([==[${name}]==] PROPERTIES "
             "WORKING_DIRECTORY [==[${WORKING_DIR}]==])\n")
      if(NOT SERVER STREQUAL "")
        string(APPEND script
               "set_tests_properties([==[${name}]==] PROPERTIES "
               "ENVIRONMENT [==[FIRMA_TEST_PG=${SERVER}]==] FIXTURES_REQUIRED pgcluster)\n")
      endif()
    endif()
  endif()
endforeach()
if(script STREQUAL "")
  message(FATAL_ERROR "${EXECUTABLE} lists no test suite for ${PREFIX}")
endif()
file(WRITE "${OUTPUT}" "${script}")
