# Run by cpack once the files are installed in its staging folder, before it packs them: the
# tools stripped and the manual pages compressed as Debian ships them, and the package's copyright file (in Debian's
# machine-readable format, from LICENSE) and changelog in share/doc/zelk-tools. gzip -n leaves
# the name and time out of the header, so the compressed bytes follow the text alone.
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/zelk-tools")

function(compress file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed: ${status}")
  endif()
endfunction()

# As Debian's own packages are stripped: no symbols beyond those a link needs, no .comment.
file(GLOB tools "${root}/bin/*")
foreach(tool IN LISTS tools)
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note --strip-unneeded
                          "${tool}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${tool} failed: ${status}")
  endif()
endforeach()

file(GLOB pages "${root}/share/man/man[1-9]/*.[1-9]")
foreach(page IN LISTS pages)
  compress("${page}")
endforeach()

file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_ZELK_SOURCE_DIR}/packaging/changelog" "${doc}/changelog")
compress("${doc}/changelog")

# The licence's copyright line, and its text from "Permission" on as the License paragraph:
# each line indented by one space, an empty line written " .".
file(READ "${CPACK_ZELK_SOURCE_DIR}/LICENSE" license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n+(Permission .*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE holds no \"Copyright (c)\" line followed by the permission text")
endif()
set(holders "${CMAKE_MATCH_1}")
set(text "${CMAKE_MATCH_2}")
string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
string(REPLACE "\n" "\n " text "${text}")
file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: ${holders}
License: Expat

License: Expat
 ${text}
")
