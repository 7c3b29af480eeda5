# Run with cmake -P by the tests of zelk_add_module_test: runs MODULE at each of LOADS (comma
# separated) and ELF at its link address with R0 and R1, and passes when zelkmod says that every
# run returned EXPECT, or ended with exit(EXIT), writing the same output. The module's output is
# the test's; OUTPUT_FILE holds an expression it must match. With FILES, the runs work on
# SCRATCH, a fresh copy of that folder.
foreach(variable IN ITEMS ZELKMOD MODULE ELF CPU R0 R1 LOADS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "ZelkRunModule.cmake: ${variable} is not set")
  endif()
endforeach()
if(NOT DEFINED EXPECT AND NOT DEFINED EXIT)
  message(FATAL_ERROR "ZelkRunModule.cmake: neither EXPECT nor EXIT is set")
endif()

string(REPLACE "," ";" loads "${LOADS}")
set(command "${ZELKMOD}" run "${MODULE}" --cpu ${CPU} --args ${R0} ${R1})
foreach(load IN LISTS loads)
  list(APPEND command --load ${load})
endforeach()
list(APPEND command --compare "${ELF}")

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
  # zelkmod prints r0 as 8 hexadecimal digits and as a signed decimal number.
  math(EXPR expected "(${EXPECT}) & 0xffffffff" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${expected}" 2 -1 digits)
  string(LENGTH "${digits}" length)
  while(length LESS 8)
    string(PREPEND digits "0")
    math(EXPR length "${length} + 1")
  endwhile()
  set(expected_r0 "r0 = 0x${digits} ")
  execute_process(COMMAND ${command} INPUT_FILE /dev/null
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  message("${output}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the module did not return the same r0 at every load address and as its ELF")
  endif()
  string(FIND "${output}" "every run returned ${expected_r0}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "expected every run to return r0 = 0x${digits} (${EXPECT})")
  endif()
endif()

if(DEFINED OUTPUT_FILE)
  file(READ "${OUTPUT_FILE}" expression)
  if(NOT output MATCHES "${expression}")
    message(FATAL_ERROR "the module's output does not match OUTPUT: ${expression}")
  endif()
endif()
