# Coverage of the module tests, included by ZelkToolsConfig.cmake. With -DZELK_COVERAGE=ON every
# module is compiled with line tables (-g) and every zelk_add_module_test writes the coverage of
# its module's first run into a tracefile of its own, coverage-tests/TEST.info in the build tree
# (tests run in parallel), counting the source files under the project's source directory (or
# ZELK_SOURCE_ROOT); the target zelk_coverage merges them into coverage/coverage.info and writes
# the HTML report, branch coverage included, into coverage/.
option(ZELK_COVERAGE "Module tests write lcov tracefiles; the target zelk_coverage reports them" OFF)
set(ZELK_COVERAGE_TESTS_DIR "${CMAKE_BINARY_DIR}/coverage-tests")
set(ZELK_COVERAGE_DIR "${CMAKE_BINARY_DIR}/coverage")
# The folder whose source files coverage counts: the project's source folder, unless this names
# another (a parent folder, so that a library vendored beside the project counts too).
set(ZELK_SOURCE_ROOT "" CACHE PATH "Coverage counts the source files under this folder (default: the project's)")

set(_zelk_coverage_compile_options "")
if(ZELK_COVERAGE)
  set(_zelk_coverage_compile_options -g)
  if(NOT TARGET zelk_coverage)
    find_program(ZELK_LCOV lcov REQUIRED)
    find_program(ZELK_GENHTML genhtml REQUIRED)
    add_custom_target(zelk_coverage
      COMMAND "${CMAKE_COMMAND}" -DLCOV=${ZELK_LCOV} -DGENHTML=${ZELK_GENHTML}
              -DTRACEFILES=${ZELK_COVERAGE_TESTS_DIR} -DREPORT=${ZELK_COVERAGE_DIR}
              -DTITLE=${PROJECT_NAME} -P "${ZELK_TOOLS_DIR}/ZelkCoverageReport.cmake"
      COMMENT "Merging the module tests' coverage into coverage/coverage.info and coverage/index.html"
      VERBATIM)
  endif()
endif()

# The arguments of a module test's run script that have it write its tracefile.
function(_zelk_coverage_arguments test result_var)
  set(arguments "")
  if(ZELK_COVERAGE)
    # lcov takes letters, digits and '_' in a test name.
    string(MAKE_C_IDENTIFIER "${test}" name)
    set(root "${PROJECT_SOURCE_DIR}")
    if(ZELK_SOURCE_ROOT)
      get_filename_component(root "${ZELK_SOURCE_ROOT}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
    endif()
    set(arguments -DCOVERAGE=${ZELK_COVERAGE_TESTS_DIR}/${name}.info -DTEST_NAME=${name} -DSOURCE_ROOT=${root})
  endif()
  set(${result_var} ${arguments} PARENT_SCOPE)
endfunction()
