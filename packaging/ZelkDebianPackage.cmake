# The Debian package of the tools: `cpack -G DEB` in a build folder writes
# zelk-tools_VERSION_ARCH.deb there, holding what `cmake --install` installs, under /usr, and
# depending on the shared libraries the tools link and on what a module project needs to build.
# debian-files.cmake adds, in the staging folder, what Debian asks of every package.

# The CMake version a module project needs is the one the installed package asks for.
file(STRINGS "${PROJECT_SOURCE_DIR}/cmake/ZelkToolsConfig.cmake" _zelk_cmake_minimum
     REGEX "^cmake_minimum_required\\(VERSION [0-9.]+")
string(REGEX MATCH "[0-9][0-9.]*" _zelk_cmake_minimum "${_zelk_cmake_minimum}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelk-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ZELK tools maintainers <maintainers@users.noreply.c-seed-8774f53f.example>")
set(CPACK_PACKAGE_VENDOR "ZELK tools maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tools to convert, check, run and cover ZELK handset modules")
set(CPACK_PACKAGE_DESCRIPTION_FILE "${CMAKE_CURRENT_LIST_DIR}/description.txt")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian-files.cmake")
# Read by debian-files.cmake.
set(CPACK_ZELK_SOURCE_DIR "${PROJECT_SOURCE_DIR}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# cpack adds the libraries the tools link, as dpkg-shlibdeps finds them, after these.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gcc-arm-none-eabi, binutils-arm-none-eabi, libnewlib-arm-none-eabi, libstdc++-arm-none-eabi-newlib, cmake (>= ${_zelk_cmake_minimum}), make | ninja-build")
# gdb-multiarch for `zelkmod run --gdb`, lcov for genhtml, valgrind for callgrind_annotate.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gdb-multiarch, lcov, valgrind, man-db")

include(CPack)
