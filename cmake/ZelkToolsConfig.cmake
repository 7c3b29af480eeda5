# The ZELK module tools for CMake projects: zelk_add_module builds a module, zelk_add_module_test
# runs it on the emulator. Configure the project with the toolchain file beside this one.
cmake_minimum_required(VERSION 3.20)

get_filename_component(_zelk_prefix "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(ZELK_TOOLS_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(ZELKPACK "${_zelk_prefix}/bin/zelkpack")
set(ZELKPACK_RELOC_FILTER "${_zelk_prefix}/bin/zelkpack-reloc-filter")
set(ZELKMOD "${_zelk_prefix}/bin/zelkmod")
set(ZELK_RUNTIME_SOURCE "${CMAKE_CURRENT_LIST_DIR}/runtime/zelk_runtime.c")
set(ZELK_RUNTIME_INCLUDE_DIR "${CMAKE_CURRENT_LIST_DIR}/runtime/include")
set(ZELK_SEMIHOSTING_SOURCE "${CMAKE_CURRENT_LIST_DIR}/runtime/zelk_semihosting.c")

foreach(_zelk_file IN ITEMS ZELKPACK ZELKPACK_RELOC_FILTER ZELKMOD ZELK_RUNTIME_SOURCE ZELK_SEMIHOSTING_SOURCE)
  if(NOT EXISTS "${${_zelk_file}}")
    set(ZelkTools_FOUND FALSE)
    set(ZelkTools_NOT_FOUND_MESSAGE "${${_zelk_file}} is missing from the installed tools")
    return()
  endif()
endforeach()

if(NOT CMAKE_C_COMPILER MATCHES "arm-none-eabi-gcc")
  set(ZelkTools_FOUND FALSE)
  set(ZelkTools_NOT_FOUND_MESSAGE
      "modules are built with the ARM cross compiler: configure with "
      "--toolchain ${CMAKE_CURRENT_LIST_DIR}/zelk-toolchain.cmake")
  return()
endif()

if(CMAKE_OBJDUMP)
  set(ZELK_OBJDUMP "${CMAKE_OBJDUMP}")
else()
  find_program(ZELK_OBJDUMP arm-none-eabi-objdump REQUIRED)
endif()

# A project needs no enable_testing() of its own for ctest to find its module tests. It takes
# effect in the directory that finds the package, as a function's scope would not pass it on.
enable_testing()
include("${CMAKE_CURRENT_LIST_DIR}/ZelkCoverage.cmake")

set(ZELK_TARGETS armv5te-arm armv5te-thumb armv7a-arm armv7a-thumb2)
# Load addresses of every module test: low, at 1 MiB and far up at an address aligned only to
# 16 bytes, so that a word left unrelocated shows as a different result or a fault.
set(ZELK_TEST_LOAD_ADDRESSES 0x00010000 0x00100000 0x02345670)

# The code options of each target, for compiling and for the link (which picks the multilib of
# newlib and libgcc from them). ARMv7-A code loads addresses from literal words
# (-mword-relocations), as the module format fixes up no MOVW/MOVT pair, and links the libraries
# of the plain ARM multilib: the compiler maps -march=armv7-a, ARM or Thumb, to its thumb/v7-a
# multilib, which is built with MOVW/MOVT pairs.
function(_zelk_target_options target compile_var link_var cpu_var)
  if(target STREQUAL "armv5te-arm")
    set(compile -marm -march=armv5te)
    set(link -marm -march=armv5te)
    set(cpu armv5te)
  elseif(target STREQUAL "armv5te-thumb")
    set(compile -mthumb -march=armv5te)
    set(link -mthumb -march=armv5te)
    set(cpu armv5te)
  elseif(target STREQUAL "armv7a-arm")
    set(compile -marm -march=armv7-a -mword-relocations)
    set(link -marm)
    set(cpu armv7-a)
  elseif(target STREQUAL "armv7a-thumb2")
    set(compile -mthumb -march=armv7-a -mword-relocations)
    set(link -marm)
    set(cpu armv7-a)
  else()
    string(REPLACE ";" ", " known "${ZELK_TARGETS}")
    message(FATAL_ERROR "zelk_add_module: unknown TARGET \"${target}\"; the targets are ${known}")
  endif()
  set(${compile_var} ${compile} -mfloat-abi=soft PARENT_SCOPE)
  set(${link_var} ${link} -mfloat-abi=soft PARENT_SCOPE)
  set(${cpu_var} ${cpu} PARENT_SCOPE)
endfunction()

# Options for every module's code: no unwind tables (the converter has no use for them), and for
# C++ no exceptions and no run-time type information.
set(_zelk_common_compile_options
    -fno-unwind-tables -fno-asynchronous-unwind-tables
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)

# What the converter requires of the link, and Thumb calls between ARM and Thumb code without
# the address-holding stubs the module cannot relocate.
set(_zelk_link_options
    -nostdlib -Wl,-Ttext,0 -Wl,--emit-relocs -Wl,-e,OPXMod_Load -Wl,--use-blx -Wl,--pic-veneer)

# With SEMIHOSTING, newlib's librdimon makes the system calls; the runtime opens its standard
# streams before the first call that needs them, through these wrappers (zelk_semihosting.c).
set(_zelk_semihosting_link_options)
foreach(_zelk_call IN ITEMS _open _close _read _write _lseek _fstat _isatty rename)
  list(APPEND _zelk_semihosting_link_options -Wl,--wrap=${_zelk_call})
endforeach()

# The runtime, compiled once per target (and once more with semihosting) in the project that
# uses it.
function(_zelk_runtime_library target semihosting result_var)
  set(library zelk_runtime_${target})
  set(sources "${ZELK_RUNTIME_SOURCE}")
  if(semihosting)
    string(APPEND library _semihosting)
    list(APPEND sources "${ZELK_SEMIHOSTING_SOURCE}")
  endif()
  if(NOT TARGET ${library})
    _zelk_target_options(${target} compile link cpu)
    add_library(${library} STATIC EXCLUDE_FROM_ALL ${sources})
    target_compile_options(${library} PRIVATE ${compile} ${_zelk_common_compile_options})
    target_include_directories(${library} PUBLIC "${ZELK_RUNTIME_INCLUDE_DIR}")
    if(semihosting)
      target_compile_definitions(${library} PRIVATE ZELK_SEMIHOSTING)
    endif()
  endif()
  set(${result_var} ${library} PARENT_SCOPE)
endfunction()

# zelk_add_module(NAME SOURCES file... [TARGET target] [LIBC] [SEMIHOSTING] [HEAP_SIZE bytes])
# Builds NAME.elf from the sources for the target (default armv5te-arm) with the module runtime,
# and with LIBC newlib, its maths library and, for C++, libsupc++; converts it through the filter
# into NAME.mod, and fails the build on any zelkpack message or `zelkmod check` error. HEAP_SIZE
# sizes the heap in .bss that malloc takes from (16384 with LIBC, else 0). SEMIHOSTING (which
# implies LIBC) sends stdio, exit, clock, time and files to the host through semihosting, with
# newlib's librdimon: such a module runs under zelkmod, not on a handset.
function(zelk_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "LIBC;SEMIHOSTING" "TARGET;HEAP_SIZE" "SOURCES")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zelk_add_module(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "zelk_add_module(${name}): no SOURCES")
  endif()
  if(NOT ARG_TARGET)
    set(ARG_TARGET armv5te-arm)
  endif()
  if(ARG_SEMIHOSTING)
    set(ARG_LIBC TRUE)
  endif()
  if(NOT DEFINED ARG_HEAP_SIZE)
    set(ARG_HEAP_SIZE 0)
    if(ARG_LIBC)
      set(ARG_HEAP_SIZE 16384)
    endif()
  endif()
  if(NOT ARG_HEAP_SIZE MATCHES "^[0-9]+$")
    message(FATAL_ERROR "zelk_add_module(${name}): HEAP_SIZE \"${ARG_HEAP_SIZE}\" is not a number of bytes")
  endif()
  _zelk_target_options(${ARG_TARGET} compile link cpu)
  _zelk_runtime_library(${ARG_TARGET} "${ARG_SEMIHOSTING}" runtime)

  # The heap of this module; an empty heap still takes a word, which gives the module the .bss
  # where the converter puts its table.
  set(heap_source "${CMAKE_CURRENT_BINARY_DIR}/${name}_heap.c")
  set(heap_bytes ${ARG_HEAP_SIZE})
  if(heap_bytes EQUAL 0)
    set(heap_bytes 4)
  endif()
  file(CONFIGURE OUTPUT "${heap_source}" CONTENT
       "/* The heap of module ${name}, written by zelk_add_module. */
unsigned char zelk_heap[${heap_bytes}] __attribute__((aligned(8)));
const unsigned long zelk_heap_size = ${ARG_HEAP_SIZE};
")

  set(elf_target ${name}_elf)
  add_executable(${elf_target} ${ARG_SOURCES} "${heap_source}")
  set_target_properties(${elf_target} PROPERTIES OUTPUT_NAME ${name} SUFFIX .elf)
  target_compile_options(${elf_target} PRIVATE ${compile} ${_zelk_common_compile_options}
                         ${_zelk_coverage_compile_options})
  if(NOT ARG_LIBC)
    target_compile_options(${elf_target} PRIVATE -ffreestanding)
  endif()
  target_link_options(${elf_target} PRIVATE ${link} ${_zelk_link_options})
  target_include_directories(${elf_target} PRIVATE "${ZELK_RUNTIME_INCLUDE_DIR}")
  # The runtime and the libraries in one group, as they call each other; with LIBC the runtime's
  # _sbrk and system calls are taken before libnosys's, whose are only the last resort.
  if(ARG_LIBC)
    set(cxx_library "")
    foreach(source IN LISTS ARG_SOURCES)
      if(source MATCHES "\\.(cpp|cc|cxx|C|c\\+\\+)$")
        set(cxx_library -lsupc++)
      endif()
    endforeach()
    if(ARG_SEMIHOSTING)
      target_link_options(${elf_target} PRIVATE ${_zelk_semihosting_link_options})
      target_link_libraries(${elf_target} PRIVATE -Wl,-u,_sbrk -Wl,--start-group ${runtime} ${cxx_library}
                            -lc -lm -lgcc -lrdimon -Wl,--end-group)
    else()
      target_link_libraries(${elf_target} PRIVATE -Wl,-u,_sbrk -Wl,--start-group ${runtime} ${cxx_library}
                            -lc -lm -lgcc -Wl,--end-group -lnosys)
    endif()
  else()
    target_link_libraries(${elf_target} PRIVATE -Wl,--start-group ${runtime} -lgcc -Wl,--end-group)
  endif()

  set(module "${CMAKE_CURRENT_BINARY_DIR}/${name}.mod")
  add_custom_command(
    OUTPUT "${module}"
    COMMAND "${CMAKE_COMMAND}" -DZELKPACK=${ZELKPACK} -DFILTER=${ZELKPACK_RELOC_FILTER}
            -DOBJDUMP=${ZELK_OBJDUMP} -DZELKMOD=${ZELKMOD} -DELF=$<TARGET_FILE:${elf_target}>
            -DMODULE=${module} -P "${ZELK_TOOLS_DIR}/ZelkConvertModule.cmake"
    DEPENDS ${elf_target} "${ZELK_TOOLS_DIR}/ZelkConvertModule.cmake"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    COMMENT "Converting ${name}.elf into ${name}.mod"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${module}")
  set_target_properties(${name} PROPERTIES ZELK_MODULE "${module}" ZELK_ELF_TARGET ${elf_target}
                                           ZELK_CPU ${cpu})
endfunction()

# zelk_add_module_test(TEST MODULE name ARGS r0 r1 {EXPECT value | EXIT status} [OUTPUT regex]
#                      [FILES folder])
# A test that runs the module at three load addresses and its ELF at its link address, and
# passes when every run returns EXPECT in r0, or ends with exit(EXIT), and writes the same output.
# The module's output is the test's output; OUTPUT must match it. FILES runs the test on a
# scratch copy of the folder of its own (the module's --files folder).
function(zelk_add_module_test test)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "MODULE;EXPECT;EXIT;OUTPUT;FILES" "ARGS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zelk_add_module_test(${test}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_MODULE OR NOT TARGET ${ARG_MODULE})
    message(FATAL_ERROR "zelk_add_module_test(${test}): MODULE \"${ARG_MODULE}\" is no zelk_add_module")
  endif()
  get_target_property(module ${ARG_MODULE} ZELK_MODULE)
  if(NOT module)
    message(FATAL_ERROR "zelk_add_module_test(${test}): MODULE \"${ARG_MODULE}\" is no zelk_add_module")
  endif()
  list(LENGTH ARG_ARGS count)
  if(NOT count EQUAL 2)
    message(FATAL_ERROR "zelk_add_module_test(${test}): ARGS takes two values, r0 and r1")
  endif()
  if(DEFINED ARG_EXPECT AND DEFINED ARG_EXIT)
    message(FATAL_ERROR "zelk_add_module_test(${test}): EXPECT and EXIT exclude each other")
  endif()
  if(NOT DEFINED ARG_EXPECT AND NOT DEFINED ARG_EXIT)
    message(FATAL_ERROR "zelk_add_module_test(${test}): no EXPECT value or EXIT status")
  endif()
  get_target_property(elf_target ${ARG_MODULE} ZELK_ELF_TARGET)
  get_target_property(cpu ${ARG_MODULE} ZELK_CPU)
  list(GET ARG_ARGS 0 r0)
  list(GET ARG_ARGS 1 r1)
  string(REPLACE ";" "," loads "${ZELK_TEST_LOAD_ADDRESSES}")
  set(options)
  if(DEFINED ARG_EXPECT)
    list(APPEND options -DEXPECT=${ARG_EXPECT})
  else()
    list(APPEND options -DEXIT=${ARG_EXIT})
  endif()
  if(DEFINED ARG_OUTPUT)
    # In a file of its own, so that any character of the expression reaches the test as it is.
    set(output_file "${CMAKE_CURRENT_BINARY_DIR}/${test}.output-regex")
    file(WRITE "${output_file}" "${ARG_OUTPUT}")
    list(APPEND options -DOUTPUT_FILE=${output_file})
  endif()
  if(DEFINED ARG_FILES)
    get_filename_component(files "${ARG_FILES}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT IS_DIRECTORY "${files}")
      message(FATAL_ERROR "zelk_add_module_test(${test}): FILES \"${ARG_FILES}\" is no folder")
    endif()
    list(APPEND options -DFILES=${files} -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/${test}.files)
  endif()
  _zelk_coverage_arguments(${test} coverage)
  list(APPEND options ${coverage})
  add_test(NAME ${test}
           COMMAND "${CMAKE_COMMAND}" -DZELKMOD=${ZELKMOD} -DMODULE=${module}
                   -DELF=$<TARGET_FILE:${elf_target}> -DCPU=${cpu} -DR0=${r0} -DR1=${r1}
                   ${options} -DLOADS=${loads} -P "${ZELK_TOOLS_DIR}/ZelkRunModule.cmake")
endfunction()
