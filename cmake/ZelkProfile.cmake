# Profiles of the module tests, included by ZelkToolsConfig.cmake. With -DZELK_PROFILE=ON every
# module is compiled with line tables (-g) and every zelk_add_module_test writes the profile of
# its module's first run to profile/TEST.callgrind in the build tree (one file per test, each run
# of a test writing its file anew), in the callgrind format that callgrind_annotate, KCachegrind
# and speedscope read.
option(ZELK_PROFILE "Module tests write the callgrind profile of their first run into profile/" OFF)
set(ZELK_PROFILE_DIR "${CMAKE_BINARY_DIR}/profile")

set(_zelk_profile_compile_options "")
if(ZELK_PROFILE)
  set(_zelk_profile_compile_options -g)
  # zelkmod writes the file, not the folder it goes in.
  file(MAKE_DIRECTORY "${ZELK_PROFILE_DIR}")
endif()

# The options of a module test's zelkmod run that have it write its profile.
function(_zelk_profile_options test result_var)
  set(options "")
  if(ZELK_PROFILE)
    # A file name in the folder, whatever characters the test's name holds.
    string(REGEX REPLACE "[^A-Za-z0-9_.+-]" "_" name "${test}")
    set(options --profile "${ZELK_PROFILE_DIR}/${name}.callgrind")
  endif()
  set(${result_var} ${options} PARENT_SCOPE)
endfunction()
