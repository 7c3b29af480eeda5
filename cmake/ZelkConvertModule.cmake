# Run with cmake -P by zelk_add_module: converts ELF into MODULE through the listing filter and
# checks the module against the ELF. Any message of zelkpack, or an error of the check, fails the
# build and leaves no module behind.
foreach(variable IN ITEMS ZELKPACK FILTER OBJDUMP ZELKMOD ELF MODULE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "ZelkConvertModule.cmake: ${variable} is not set")
  endif()
endforeach()

# The dumper command reaches zelkpack as one argument that it gives to the shell.
string(REPLACE "'" "'\\''" filter "${FILTER}")
string(REPLACE "'" "'\\''" objdump "${OBJDUMP}")
execute_process(COMMAND "${ZELKPACK}" "${ELF}" "${MODULE}" "'${filter}' '${objdump}'"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE messages)
if(NOT status EQUAL 0 OR NOT messages STREQUAL "" OR NOT output STREQUAL "")
  file(REMOVE "${MODULE}")
  message(FATAL_ERROR "zelkpack ${ELF} ${MODULE} (exit status ${status}):\n${output}${messages}")
endif()

execute_process(COMMAND "${ZELKMOD}" check "${MODULE}" "${ELF}"
                RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE messages)
if(NOT status EQUAL 0)
  file(REMOVE "${MODULE}")
  message(FATAL_ERROR "zelkmod check ${MODULE} ${ELF} (exit status ${status}):\n${report}${messages}")
endif()
# Warnings of the check (words that point outside the image) are shown; they do not stop the build.
if(report MATCHES "warning:")
  message(WARNING "zelkmod check ${MODULE} ${ELF}:\n${report}${messages}")
endif()
