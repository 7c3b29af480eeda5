# Run with cmake -P by the tests of zelk_add_module_test that have EXIT, OUTPUT or FILES, or every
# test when the project is configured with ZELK_COVERAGE (COVERAGE: the tracefile to write): runs
# COMMAND (`zelkmod run` with its options, comma separated) and passes when every run returned
# EXPECT (or the same r0, without it), or ended with exit(EXIT), writing the same output. The
# module's output is the test's; OUTPUT_FILE holds an expression it must match. With FILES, the
# runs work on SCRATCH, a fresh copy of that folder.
if(NOT DEFINED COMMAND)
  message(FATAL_ERROR "ZelkRunModule.cmake: COMMAND is not set")
endif()
string(REPLACE "," ";" command "${COMMAND}")

# A fresh copy of the folder for each run of the test.
macro(_zelk_fresh_files)
  if(DEFINED FILES)
    file(REMOVE_RECURSE "${SCRATCH}")
    file(MAKE_DIRECTORY "${SCRATCH}")
    file(COPY "${FILES}/" DESTINATION "${SCRATCH}")
  endif()
  # With COVERAGE, the tracefile of the test's latest run, made anew.
  if(DEFINED COVERAGE)
    file(REMOVE "${COVERAGE}")
  endif()
endmacro()
if(DEFINED FILES)
  list(APPEND command --files "${SCRATCH}")
endif()
if(DEFINED COVERAGE)
  get_filename_component(coverage_dir "${COVERAGE}" DIRECTORY)
  file(MAKE_DIRECTORY "${coverage_dir}")
  list(APPEND command --coverage "${COVERAGE}" --test-name "${TEST_NAME}" --source-root "${SOURCE_ROOT}")
endif()

_zelk_fresh_files()
if(DEFINED EXIT)
  # Only the module's output; when the runs disagree, again with zelkmod's report to say how.
  execute_process(COMMAND ${command} --quiet --expect-exit ${EXIT} INPUT_FILE /dev/null
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  message("${output}")
  if(NOT status EQUAL 0)
    _zelk_fresh_files()
    execute_process(COMMAND ${command} --expect-exit ${EXIT} INPUT_FILE /dev/null
                    OUTPUT_VARIABLE report ERROR_VARIABLE report)
    message("${report}")
    message(FATAL_ERROR "the module did not end with exit(${EXIT}) at every load address and as its ELF, "
                        "with the same output")
  endif()
else()
  if(DEFINED EXPECT)
    list(APPEND command --expect ${EXPECT})
  endif()
  execute_process(COMMAND ${command} INPUT_FILE /dev/null
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  message("${output}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the module did not return the same r0 at every load address and as its ELF, "
                        "or not the one expected")
  endif()
endif()

if(DEFINED OUTPUT_FILE)
  file(READ "${OUTPUT_FILE}" expression)
  if(NOT output MATCHES "${expression}")
    message(FATAL_ERROR "the module's output does not match OUTPUT: ${expression}")
  endif()
endif()
