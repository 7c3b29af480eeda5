# Cross toolchain for module projects: the ARM bare-metal compilers, whose C library is newlib.
# Used as: cmake -S app -B build --toolchain PREFIX/share/ZelkTools/zelk-toolchain.cmake
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
# The compilers' own checks cannot link a program without a module's options.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Programs (the tools) come from the host; headers and libraries only from the cross toolchain.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
