# The build's own helpers for what it finds outside the checkout (not part of the installed
# package): when a library, header or program is missing, configure stops naming the Debian
# package that brings it, rather than CMake's bare "Could not find".

function(zelk_missing what package)
  message(FATAL_ERROR "Could not find ${what}: install the Debian package ${package} "
                      "(apt-get install ${package}), or run scripts/install-deps.sh, which installs "
                      "everything the build and the tests need")
endfunction()

# zelk_find_library(VAR PACKAGE NAME...)
function(zelk_find_library var package)
  find_library(${var} NAMES ${ARGN})
  if(NOT ${var})
    zelk_missing("the library ${ARGN}" ${package})
  endif()
endfunction()

# zelk_find_path(VAR PACKAGE HEADER)
function(zelk_find_path var package header)
  find_path(${var} ${header})
  if(NOT ${var})
    zelk_missing("the header ${header}" ${package})
  endif()
endfunction()

# zelk_find_program(VAR PACKAGE NAME...)
function(zelk_find_program var package)
  find_program(${var} NAMES ${ARGN})
  if(NOT ${var})
    zelk_missing("the program ${ARGN}" ${package})
  endif()
endfunction()
