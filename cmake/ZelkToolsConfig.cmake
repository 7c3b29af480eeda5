# The ZELK module tools for CMake projects: zelk_add_module builds a module, zelk_add_module_test
# runs it on the emulator, and the interface targets Zelk::<target> give a library the options of
# a module's target. Configure the project with the toolchain file beside this one.
cmake_minimum_required(VERSION 3.25)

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
include("${CMAKE_CURRENT_LIST_DIR}/ZelkProfile.cmake")


set(ZELK_TARGETS armv5te-arm armv5te-thumb armv7a-arm armv7a-thumb2)
# Load addresses of every module test: low, at 1 MiB and far up at an address aligned only to
# 16 bytes, so that a word left unrelocated shows as a different result or a fault.
set(ZELK_TEST_LOAD_ADDRESSES 0x00010000 0x00100000 0x02345670)
# The heap starts at a boundary of this many bytes at every load address (the runtime's
# ZELK_HEAP_ALIGNMENT); .bss holds that many bytes beside HEAP_SIZE.
set(ZELK_HEAP_ALIGNMENT 4096)

# The code options of each target, for compiling and for the link (which picks the multilib of
# newlib, libstdc++ and libgcc from them), its architecture and the core that runs it. ARMv7-A
# code loads addresses from literal words (-mword-relocations), as the module format fixes up no
# MOVW/MOVT pair, and links the libraries of the plain ARM multilib: the compiler maps
# -march=armv7-a, ARM or Thumb, to its thumb/v7-a multilib, which is built with MOVW/MOVT pairs.
function(_zelk_target_options target compile_var link_var architecture_var cpu_var)
  if(target STREQUAL "armv5te-arm")
    set(compile -marm -march=armv5te)
    set(link -marm -march=armv5te)
  elseif(target STREQUAL "armv5te-thumb")
    set(compile -mthumb -march=armv5te)
    set(link -mthumb -march=armv5te)
  elseif(target STREQUAL "armv7a-arm")
    set(compile -marm -march=armv7-a -mword-relocations)
    set(link -marm)
  elseif(target STREQUAL "armv7a-thumb2")
    set(compile -mthumb -march=armv7-a -mword-relocations)
    set(link -marm)
  else()
    string(REPLACE ";" ", " known "${ZELK_TARGETS}")
    message(FATAL_ERROR "zelk_add_module: unknown TARGET \"${target}\"; the targets are ${known}")
  endif()
  if(target MATCHES "^armv5te")
    set(${architecture_var} armv5te PARENT_SCOPE)
    set(${cpu_var} armv5te PARENT_SCOPE)
  else()
    set(${architecture_var} armv7a PARENT_SCOPE)
    set(${cpu_var} armv7-a PARENT_SCOPE)
  endif()
  set(${compile_var} ${compile} -mfloat-abi=soft PARENT_SCOPE)
  set(${link_var} ${link} -mfloat-abi=soft PARENT_SCOPE)
endfunction()

# What the converter requires of the link; the data 4 KiB after the code, as binutils 2.40 places
# it (2.44 aligns to 64 KiB, padding the module to match); and Thumb calls between ARM and Thumb
# code without the address-holding stubs the module cannot relocate.
set(_zelk_link_options
    -nostdlib -Wl,-Ttext,0 -Wl,-z,max-page-size=4096 -Wl,--emit-relocs -Wl,-e,OPXMod_Load
    -Wl,--use-blx -Wl,--pic-veneer)

# With SEMIHOSTING, newlib's librdimon makes the system calls; the runtime opens its standard
# streams before the first call that needs them, through these wrappers (zelk_semihosting.c).
set(_zelk_semihosting_link_options)
foreach(_zelk_call IN ITEMS _open _close _read _write _lseek _fstat _isatty rename)
  list(APPEND _zelk_semihosting_link_options -Wl,--wrap=${_zelk_call})
endforeach()

# Code options beside the target's: no unwind tables (the converter has no use for them) and for
# C++ no exceptions, unless the code is built for exceptions; run-time type information stays on.
function(_zelk_code_options exceptions result_var)
  if(exceptions)
    set(${result_var} $<$<COMPILE_LANGUAGE:CXX>:-fexceptions> PARENT_SCOPE)
  else()
    set(${result_var} -fno-unwind-tables -fno-asynchronous-unwind-tables
                      $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions> PARENT_SCOPE)
  endif()
endfunction()

# With no build type, code is optimised and keeps its debug information and its assertions. In
# the flags that come first on the compiler's command line, so that a target's own options win.
get_property(_zelk_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
get_property(_zelk_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
if(NOT CMAKE_BUILD_TYPE AND NOT _zelk_multi_config)
  foreach(_zelk_language IN LISTS _zelk_languages)
    if(NOT " ${CMAKE_${_zelk_language}_FLAGS} " MATCHES " -O2 -g ")
      string(APPEND CMAKE_${_zelk_language}_FLAGS " -O2 -g")
    endif()
  endforeach()
endif()

# The runtime and the libraries call each other: they go into one group that the linker searches
# until nothing more is found. Cache entries, so that every directory of the project sees them.
set(CMAKE_LINK_GROUP_USING_ZELK_RESCAN "LINKER:--start-group" "LINKER:--end-group"
    CACHE INTERNAL "How a module's runtime and system libraries are grouped on its link line")
set(CMAKE_LINK_GROUP_USING_ZELK_RESCAN_SUPPORTED TRUE CACHE INTERNAL "")

# For each target: the module runtime, compiled once per target in the project that uses it, and
# Zelk::<target> and Zelk::<target>-exceptions, which carry the target's compile options to
# whatever links them (modules and their libraries) and put the runtime and the system libraries
# after it on a module's link line.
foreach(_zelk_target IN LISTS ZELK_TARGETS)
  if(TARGET Zelk::${_zelk_target})
    continue()
  endif()
  _zelk_target_options(${_zelk_target} _zelk_compile _zelk_link _zelk_architecture _zelk_cpu)
  set(_zelk_runtime zelk_runtime_${_zelk_target})
  add_library(${_zelk_runtime} STATIC EXCLUDE_FROM_ALL "${ZELK_RUNTIME_SOURCE}")
  target_compile_options(${_zelk_runtime} PRIVATE ${_zelk_compile} -O2
                         -fno-unwind-tables -fno-asynchronous-unwind-tables)
  target_include_directories(${_zelk_runtime} PRIVATE "${ZELK_RUNTIME_INCLUDE_DIR}")
  # With semihosting, newlib's librdimon makes the system calls in place of libnosys's stubs.
  add_library(${_zelk_runtime}_semihosting STATIC EXCLUDE_FROM_ALL "${ZELK_RUNTIME_SOURCE}"
              "${ZELK_SEMIHOSTING_SOURCE}")
  target_compile_options(${_zelk_runtime}_semihosting PRIVATE ${_zelk_compile} -O2
                         -fno-unwind-tables -fno-asynchronous-unwind-tables)
  target_include_directories(${_zelk_runtime}_semihosting PRIVATE "${ZELK_RUNTIME_INCLUDE_DIR}")
  target_compile_definitions(${_zelk_runtime}_semihosting PRIVATE ZELK_SEMIHOSTING)
  # Which group a module links follows its own ZELK_SEMIHOSTING property (a library's link
  # libraries are evaluated for the module that links it), so that a library carries the
  # right one for every module.
  set(_zelk_semihosting "$<BOOL:$<TARGET_PROPERTY:ZELK_SEMIHOSTING>>")
  set(_zelk_system_libraries
      "$<${_zelk_semihosting}:$<LINK_GROUP:ZELK_RESCAN,${_zelk_runtime}_semihosting,stdc++,m,c,gcc,rdimon>>"
      "$<$<NOT:${_zelk_semihosting}>:$<LINK_GROUP:ZELK_RESCAN,${_zelk_runtime},stdc++,m,c,gcc>>"
      "$<$<NOT:${_zelk_semihosting}>:nosys>")
  foreach(_zelk_variant IN ITEMS "" "-exceptions")
    set(_zelk_interface Zelk::${_zelk_target}${_zelk_variant})
    add_library(${_zelk_interface} INTERFACE IMPORTED GLOBAL)
    _zelk_code_options("${_zelk_variant}" _zelk_code)
    set_target_properties(${_zelk_interface} PROPERTIES
      INTERFACE_COMPILE_OPTIONS "${_zelk_compile};${_zelk_code}"
      INTERFACE_INCLUDE_DIRECTORIES "${ZELK_RUNTIME_INCLUDE_DIR}"
      INTERFACE_LINK_LIBRARIES "${_zelk_system_libraries}"
      ZELK_TARGET ${_zelk_target}
      ZELK_ARCHITECTURE ${_zelk_architecture})
  endforeach()
endforeach()

# The targets that `item`, a link item, brings along (itself included), through the link
# libraries of every target on the way; $<LINK_ONLY:...> is looked through, other generator
# expressions, flags and plain library names bring none.
function(_zelk_linked_targets item result_var)
  set(pending "${item}")
  set(found "")
  while(pending)
    list(POP_FRONT pending current)
    if(current MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(current "${CMAKE_MATCH_1}")
    endif()
    if(NOT TARGET "${current}" OR current IN_LIST found)
      continue()
    endif()
    list(APPEND found "${current}")
    get_target_property(type "${current}" TYPE)
    foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      if(property STREQUAL "LINK_LIBRARIES" AND type STREQUAL "INTERFACE_LIBRARY")
        continue()
      endif()
      get_target_property(libraries "${current}" ${property})
      if(libraries)
        list(APPEND pending ${libraries})
      endif()
    endforeach()
  endwhile()
  set(${result_var} "${found}" PARENT_SCOPE)
endfunction()

# Every library with code that a module links must have been built for the module's
# architecture: it carries a Zelk:: target of it (ARM and Thumb code of one architecture mix).
# Run at the end of the project's top directory, when every target_link_libraries has been made;
# the module then takes its runtime and system libraries once more, so that they follow
# whatever was linked after zelk_add_module on the link line.
function(_zelk_check_modules)
  get_property(modules GLOBAL PROPERTY ZELK_MODULES)
  foreach(module IN LISTS modules)
    get_target_property(architecture ${module} ZELK_ARCHITECTURE)
    get_target_property(interface ${module} ZELK_INTERFACE)
    get_target_property(libraries ${module} LINK_LIBRARIES)
    foreach(library IN LISTS libraries)
      _zelk_linked_targets("${library}" targets)
      foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(STATIC|OBJECT|SHARED|MODULE|UNKNOWN)_LIBRARY$" OR target MATCHES "^zelk_runtime_")
          continue()
        endif()
        _zelk_linked_targets(${target} carried)
        set(architectures "")
        foreach(zelk IN LISTS carried)
          if(zelk MATCHES "^Zelk::")
            get_target_property(carried_architecture ${zelk} ZELK_ARCHITECTURE)
            list(APPEND architectures ${carried_architecture})
            set(carried_name ${zelk})
          endif()
        endforeach()
        list(REMOVE_DUPLICATES architectures)
        if(NOT architectures)
          message(SEND_ERROR "zelk_add_module(${module}): the library \"${target}\" carries no Zelk:: "
                  "target, so it is not built for the module; link it with "
                  "target_link_libraries(${target} PUBLIC ${interface})")
        elseif(NOT architectures STREQUAL architecture)
          message(SEND_ERROR "zelk_add_module(${module}): the library \"${target}\" is built with "
                  "${carried_name}, for another architecture than the module's ${interface}")
        endif()
      endforeach()
    endforeach()
    target_link_libraries(${module} PRIVATE $<LINK_ONLY:${interface}>)
  endforeach()
endfunction()

# A source in a language the project did not enable is built into nothing, and the converter
# then meets an ELF without code: stop at configure time, naming the source and the fix. The
# module's own heap is a C source, so C is always needed.
function(_zelk_check_source_languages name)
  get_property(enabled GLOBAL PROPERTY ENABLED_LANGUAGES)
  set(what_C C)
  set(what_CXX C++)
  set(what_ASM assembly)
  set(needed "C;the module's heap")
  foreach(source IN LISTS ARGN)
    get_source_file_property(language "${source}" LANGUAGE)
    get_filename_component(extension "${source}" LAST_EXT)
    if(NOT language)
      if(extension STREQUAL ".c")
        set(language C)
      elseif(extension MATCHES "^\\.(C|cc|cpp|cxx|c\\+\\+|CPP|cp|ixx|cppm)$")
        set(language CXX)
      elseif(extension MATCHES "^\\.(s|S|asm)$")
        set(language ASM)
      endif()
    endif()
    if(language)
      list(APPEND needed ${language} "the source \"${source}\"")
    endif()
  endforeach()
  while(needed)
    list(POP_FRONT needed language source)
    if(NOT language IN_LIST enabled)
      set(languages ${enabled})
      list(REMOVE_ITEM languages NONE)
      list(APPEND languages ${language})
      list(JOIN languages " " languages)
      message(FATAL_ERROR "zelk_add_module(${name}): ${source} is ${what_${language}}, a language this "
                          "project does not enable: name it in the project's languages, as in "
                          "project(${PROJECT_NAME} ${languages})")
    endif()
  endwhile()
endfunction()

# zelk_add_module(NAME SOURCES file... [TARGET target] [LIBC] [EXCEPTIONS] [SEMIHOSTING]
#                 [HEAP_SIZE bytes])
# NAME is the module's executable target, NAME.elf, built from the sources for the target
# (default armv5te-arm) with Zelk::<target> (Zelk::<target>-exceptions with EXCEPTIONS), which
# brings the module runtime, libstdc++, newlib, its maths library and libgcc after every library
# the module links. NAME_mod converts NAME.elf through the filter into NAME.mod, fails the build
# on any zelkpack message or `zelkmod check` error, and prints the module's sizes. Without LIBC
# the sources are compiled freestanding. HEAP_SIZE sizes the heap that malloc takes from (16384
# with LIBC, else 0). SEMIHOSTING (which implies LIBC) sends stdio, exit, clock, time and files
# to the host through semihosting, with newlib's librdimon: such a module runs under zelkmod,
# not on a handset.
function(zelk_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "LIBC;EXCEPTIONS;SEMIHOSTING" "TARGET;HEAP_SIZE" "SOURCES")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zelk_add_module(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "zelk_add_module(${name}): no SOURCES")
  endif()
  _zelk_check_source_languages(${name} ${ARG_SOURCES})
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
  _zelk_target_options(${ARG_TARGET} compile link architecture cpu)
  set(interface Zelk::${ARG_TARGET})
  if(ARG_EXCEPTIONS)
    set(interface Zelk::${ARG_TARGET}-exceptions)
  endif()

  # The heap of this module, with room to start at its alignment; an empty heap still takes a
  # word, which gives the module the .bss where the converter puts its table.
  set(heap_source "${CMAKE_CURRENT_BINARY_DIR}/${name}_heap.c")
  if(ARG_HEAP_SIZE EQUAL 0)
    set(heap_bytes 4)
  else()
    math(EXPR heap_bytes "${ARG_HEAP_SIZE} + ${ZELK_HEAP_ALIGNMENT}")
  endif()
  file(CONFIGURE OUTPUT "${heap_source}" CONTENT
       "/* The heap of module ${name}, written by zelk_add_module: HEAP_SIZE bytes from the first
   ${ZELK_HEAP_ALIGNMENT}-byte boundary within it. */
unsigned char zelk_heap[${heap_bytes}] __attribute__((aligned(8)));
const unsigned long zelk_heap_size = ${ARG_HEAP_SIZE};
")

  add_executable(${name} ${ARG_SOURCES} "${heap_source}")
  set_target_properties(${name} PROPERTIES SUFFIX .elf)
  # The target's options go on the module itself, before any of target_compile_options, which
  # may change them; the interface target brings the libraries.
  _zelk_code_options("${ARG_EXCEPTIONS}" code)
  target_compile_options(${name} PRIVATE ${compile} ${code} ${_zelk_coverage_compile_options}
                         ${_zelk_profile_compile_options})
  target_include_directories(${name} PRIVATE "${ZELK_RUNTIME_INCLUDE_DIR}")
  target_link_libraries(${name} PRIVATE $<LINK_ONLY:${interface}>)
  if(NOT ARG_LIBC)
    target_compile_options(${name} PRIVATE -ffreestanding)
  endif()
  if(ARG_SEMIHOSTING)
    target_link_options(${name} PRIVATE ${_zelk_semihosting_link_options})
  endif()
  target_link_options(${name} PRIVATE ${link} ${_zelk_link_options})

  set(module "${CMAKE_CURRENT_BINARY_DIR}/${name}.mod")
  add_custom_command(
    OUTPUT "${module}"
    COMMAND "${CMAKE_COMMAND}" -DZELKPACK=${ZELKPACK} -DFILTER=${ZELKPACK_RELOC_FILTER}
            -DOBJDUMP=${ZELK_OBJDUMP} -DZELKMOD=${ZELKMOD} -DELF=$<TARGET_FILE:${name}>
            -DMODULE=${module} -P "${ZELK_TOOLS_DIR}/ZelkConvertModule.cmake"
    DEPENDS ${name} "${ZELK_TOOLS_DIR}/ZelkConvertModule.cmake"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    COMMENT "Converting ${name}.elf into ${name}.mod"
    VERBATIM)
  # The sizes, after every build.
  add_custom_target(${name}_mod ALL
    COMMAND "${CMAKE_COMMAND}" -DZELKMOD=${ZELKMOD} -DOBJDUMP=${ZELK_OBJDUMP} -DELF=$<TARGET_FILE:${name}>
            -DMODULE=${module} -DHEAP_SIZE=${ARG_HEAP_SIZE} -DHEAP_ALIGNMENT=${ZELK_HEAP_ALIGNMENT}
            -P "${ZELK_TOOLS_DIR}/ZelkModuleSizes.cmake"
    DEPENDS "${module}"
    VERBATIM)
  set_target_properties(${name} PROPERTIES ZELK_MODULE "${module}" ZELK_CPU ${cpu}
                                           ZELK_TARGET ${ARG_TARGET} ZELK_ARCHITECTURE ${architecture}
                                           ZELK_INTERFACE ${interface} ZELK_HEAP_SIZE ${ARG_HEAP_SIZE}
                                           ZELK_SEMIHOSTING "${ARG_SEMIHOSTING}")

  set_property(GLOBAL APPEND PROPERTY ZELK_MODULES ${name})
  get_property(deferred GLOBAL PROPERTY ZELK_CHECK_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY ZELK_CHECK_DEFERRED TRUE)
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _zelk_check_modules)
  endif()
endfunction()

# zelk_add_module_test(TEST MODULE NAME [ARGS r0 r1] [EXPECT value | EXIT status]
#                      [OUTPUT regex] [FILES folder] [STACK bytes] [MAX_INSTRUCTIONS n]
#                      [LOADS address...] [NO_MEMCHECK])
# A test that runs the module at each load address (by default ZELK_TEST_LOAD_ADDRESSES) and its
# ELF at its link address with `zelkmod run`, and passes when every run returns the same r0, the
# ELF's, and with EXPECT that value; with EXIT, when every run ends with exit(EXIT) instead. The
# runs must write the same output, which is the test's output; OUTPUT must match it. FILES runs
# the test on a scratch copy of the folder of its own (the module's --files folder). The runs
# have zelkmod's memory checks, whose errors fail the test; NO_MEMCHECK turns them off.
function(zelk_add_module_test test)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "NO_MEMCHECK" "MODULE;EXPECT;EXIT;OUTPUT;FILES;STACK;MAX_INSTRUCTIONS" "ARGS;LOADS")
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
  if(NOT DEFINED ARG_ARGS)
    set(ARG_ARGS 0 0)
  endif()
  list(LENGTH ARG_ARGS count)
  if(NOT count EQUAL 2)
    message(FATAL_ERROR "zelk_add_module_test(${test}): ARGS takes two values, r0 and r1")
  endif()
  if(NOT ARG_LOADS)
    set(ARG_LOADS ${ZELK_TEST_LOAD_ADDRESSES})
  endif()
  if(DEFINED ARG_EXPECT AND DEFINED ARG_EXIT)
    message(FATAL_ERROR "zelk_add_module_test(${test}): EXPECT and EXIT exclude each other")
  endif()
  get_target_property(cpu ${ARG_MODULE} ZELK_CPU)
  set(command "${ZELKMOD}" run "${module}" --cpu ${cpu} --args ${ARG_ARGS})
  foreach(load IN LISTS ARG_LOADS)
    list(APPEND command --load ${load})
  endforeach()
  foreach(option IN ITEMS STACK MAX_INSTRUCTIONS)
    if(DEFINED ARG_${option})
      string(TOLOWER "--${option}" flag)
      string(REPLACE "_" "-" flag "${flag}")
      list(APPEND command ${flag} ${ARG_${option}})
    endif()
  endforeach()
  list(APPEND command --compare $<TARGET_FILE:${ARG_MODULE}>)
  if(ARG_NO_MEMCHECK)
    list(APPEND command --no-memcheck)
  endif()
  _zelk_profile_options(${test} profile)
  list(APPEND command ${profile})
  # A test that checks r0 alone runs zelkmod itself; with coverage, the script makes its
  # tracefile anew for each run.
  if(NOT ZELK_COVERAGE AND NOT DEFINED ARG_EXIT AND NOT DEFINED ARG_OUTPUT AND NOT DEFINED ARG_FILES)
    if(DEFINED ARG_EXPECT)
      list(APPEND command --expect ${ARG_EXPECT})
    endif()
    add_test(NAME ${test} COMMAND ${command})
    return()
  endif()

  # EXIT, OUTPUT and FILES go through a script, which runs zelkmod again to explain a failure.
  set(options)
  if(DEFINED ARG_EXPECT)
    list(APPEND options -DEXPECT=${ARG_EXPECT})
  elseif(DEFINED ARG_EXIT)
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
  string(REPLACE ";" "," command "${command}")
  add_test(NAME ${test}
           COMMAND "${CMAKE_COMMAND}" "-DCOMMAND=${command}" ${options} -P "${ZELK_TOOLS_DIR}/ZelkRunModule.cmake")
endfunction()
