# Run with cmake -P by the tests of zelk_add_module_test: runs MODULE at each of LOADS (comma
# separated) and ELF at its link address with R0 and R1, and passes when zelkmod says that every
# run returned EXPECT.
foreach(variable IN ITEMS ZELKMOD MODULE ELF CPU R0 R1 EXPECT LOADS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "ZelkRunModule.cmake: ${variable} is not set")
  endif()
endforeach()

# zelkmod prints r0 as 8 hexadecimal digits and as a signed decimal number.
math(EXPR expected "(${EXPECT}) & 0xffffffff" OUTPUT_FORMAT HEXADECIMAL)
string(SUBSTRING "${expected}" 2 -1 digits)
string(LENGTH "${digits}" length)
while(length LESS 8)
  string(PREPEND digits "0")
  math(EXPR length "${length} + 1")
endwhile()
set(expected_r0 "r0 = 0x${digits} ")

string(REPLACE "," ";" loads "${LOADS}")
set(command "${ZELKMOD}" run "${MODULE}" --cpu ${CPU} --args ${R0} ${R1})
foreach(load IN LISTS loads)
  list(APPEND command --load ${load})
endforeach()
list(APPEND command --compare "${ELF}")
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE messages)
message("${report}${messages}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the module did not return the same r0 at every load address and as its ELF")
endif()
string(FIND "${report}" "every run returned ${expected_r0}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "expected every run to return r0 = 0x${digits} (${EXPECT})")
endif()
