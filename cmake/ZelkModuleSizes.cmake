# Run with cmake -P after each build of a module by zelk_add_module: one line with the module's
# file size, its code (the ELF's executable sections), its data (the rest of the image before
# .bss), its .bss (which holds the relocation table while the module loads, and the heap) and the
# number of relocation table entries.
foreach(variable IN ITEMS ZELKMOD OBJDUMP ELF MODULE HEAP_SIZE HEAP_ALIGNMENT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "ZelkModuleSizes.cmake: ${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND "${ZELKMOD}" info "${MODULE}" RESULT_VARIABLE status OUTPUT_VARIABLE info
                ERROR_VARIABLE messages)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zelkmod info ${MODULE} (exit status ${status}):\n${info}${messages}")
endif()
# zelkmod info's lines: "module NAME, N bytes", the parameter words in hexadecimal, and
# "table START-END, N bytes, N entries".
string(REGEX MATCH "\nreloc_table_start +0x([0-9a-f]+)" found "${info}")
math(EXPR bss_start "0x${CMAKE_MATCH_1}")
string(REGEX MATCH "\nbss_end +0x([0-9a-f]+)" found "${info}")
math(EXPR bss_end "0x${CMAKE_MATCH_1}")
string(REGEX MATCH "^module [^\n]*, ([0-9]+) bytes\n" found "${info}")
set(file_size ${CMAKE_MATCH_1})
string(REGEX MATCH "\ntable [^\n]*, ([0-9]+) entr(y|ies)\n" found "${info}")
set(entries ${CMAKE_MATCH_1})
if(file_size STREQUAL "" OR entries STREQUAL "")
  message(FATAL_ERROR "ZelkModuleSizes.cmake: zelkmod info ${MODULE} said:\n${info}")
endif()

# The dumper's section table gives each section's size on one line and its flags on the next.
execute_process(COMMAND "${OBJDUMP}" -h "${ELF}" RESULT_VARIABLE status OUTPUT_VARIABLE headers
                ERROR_VARIABLE messages)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -h ${ELF} (exit status ${status}):\n${messages}")
endif()
string(REGEX MATCHALL " +[0-9]+ [^ ]+ +[0-9a-f]+ [^\n]*\n[^\n]*" sections "${headers}")
set(code 0)
foreach(section IN LISTS sections)
  # The size's match last, as each match sets CMAKE_MATCH_1 anew.
  if(section MATCHES "ALLOC" AND section MATCHES "CODE" AND section MATCHES "^ +[0-9]+ [^ ]+ +([0-9a-f]+) ")
    math(EXPR code "${code} + 0x${CMAKE_MATCH_1}")
  endif()
endforeach()

math(EXPR data "${bss_start} - ${code}")
math(EXPR bss "${bss_end} - ${bss_start}")
if(HEAP_SIZE EQUAL 0)
  set(heap "no heap")
else()
  set(heap "heap ${HEAP_SIZE} + ${HEAP_ALIGNMENT} to align it")
endif()
set(entry_word "table entries")
if(entries EQUAL 1)
  set(entry_word "table entry")
endif()
get_filename_component(name "${MODULE}" NAME)
message("${name}: ${file_size} bytes: code ${code}, data ${data}, .bss ${bss} (${heap}), ${entries} ${entry_word}")
