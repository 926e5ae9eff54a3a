# firma_gtest_suites(TARGET PREFIX)
#
# Registers one ctest test per GoogleTest suite of the executable TARGET, named PREFIX.SUITE
# (engine.NavigationTest, engine.AllTypes/ValuesTest), which runs the tests of that suite
# (--gtest_filter=SUITE.*). The suites are read from the built executable (--gtest_list_tests)
# after each build. One line per suite keeps ctest's report readable, where one line per test
# with its parameter's bytes did not; the output of a failing suite names its failing tests,
# and the executable itself runs any one of them (--gtest_filter=SUITE.TEST).
set(FIRMA_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/FirmaGTestSuites.cmake)

#
# Options: ONLY REGEX / EXCLUDE REGEX keep the suites whose names match / do not match;
# SERVER runs them on the test cluster (the FIRMA_TEST_PG environment and the pgcluster
# fixture, tests/CMakeLists.txt).
function(firma_gtest_suites target prefix)
  cmake_parse_arguments(ARG "SERVER" "ONLY;EXCLUDE" "" ${ARGN})
  set(listed "${CMAKE_CURRENT_BINARY_DIR}/${target}_${prefix}_suites.cmake")
  set(include "${CMAKE_CURRENT_BINARY_DIR}/${target}_${prefix}_suites_include.cmake")
  set(server "")
  if(ARG_SERVER)
    set(server "${FIRMA_TEST_PG_DIR}")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${listed}
    COMMAND ${CMAKE_COMMAND} -D EXECUTABLE=$<TARGET_FILE:${target}> -D PREFIX=${prefix}
            -D OUTPUT=${listed} -D WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}
            "-D ONLY=${ARG_ONLY}" "-D EXCLUDE=${ARG_EXCLUDE}" "-D SERVER=${server}"
            -P ${FIRMA_GTEST_SUITES_SCRIPT}
    VERBATIM)
  file(WRITE ${include}
       "if(EXISTS \"${listed}\")\n"
       "  include(\"${listed}\")\n"
       "else()\n"
       "  add_test(${prefix}.NOT_BUILT ${prefix}.NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()
