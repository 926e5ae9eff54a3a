# firma_gtest_suites(TARGET PREFIX)
#
# Registers one ctest test per GoogleTest suite of the executable TARGET, named PREFIX.SUITE
# (engine.NavigationTest, engine.AllTypes/ValuesTest), which runs the tests of that suite
# (--gtest_filter=SUITE.*). The suites are read from the built executable (--gtest_list_tests)
# after each build. One line per suite keeps ctest's report readable, where one line per test
# with its parameter's bytes did not; the output of a failing suite names its failing tests,
# and the executable itself runs any one of them (--gtest_filter=SUITE.TEST).
set(FIRMA_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/FirmaGTestSuites.cmake)

function(firma_gtest_suites target prefix)
  set(listed "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${listed}
    COMMAND ${CMAKE_COMMAND} -D EXECUTABLE=$<TARGET_FILE:${target}> -D PREFIX=${prefix}
            -D OUTPUT=${listed} -D WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}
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
