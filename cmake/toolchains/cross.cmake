# SPDX-License-Identifier: MIT
# Cross-builds for a target of cmake/targets.json, named by FASTASTUB_TARGET
# (the presets set it), with Debian's cross compiler for the row's triple:
# gcc for Linux, with its sysroot under /usr/<triple> and the row's emulator
# (qemu-user) to run what it builds, the tests among them, on this machine;
# mingw-w64 for Windows, whose tests run under Wine (tests/CMakeLists.txt).
# qemu is started by name, never through a binfmt_misc handler, which would
# change how the whole machine runs foreign binaries.
include("${CMAKE_CURRENT_LIST_DIR}/../targets.cmake")
# The projects that CMake makes to try the compiler read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FASTASTUB_TARGET)
fastastub_read_target(NAME "${FASTASTUB_TARGET}")

set(CMAKE_SYSTEM_NAME ${FASTASTUB_TARGET_SYSTEM})
set(CMAKE_SYSTEM_PROCESSOR ${FASTASTUB_TARGET_CPU})

set(CMAKE_C_COMPILER ${FASTASTUB_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${FASTASTUB_TARGET_TRIPLE}-g++)

set(FASTASTUB_CROSS_SYSROOT /usr/${FASTASTUB_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${FASTASTUB_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(FASTASTUB_TARGET_SYSTEM STREQUAL "Windows")
    # The run-times the programs need are linked in by the targets
    # themselves (cmake/target_defaults.cmake).
    set(CMAKE_RC_COMPILER ${FASTASTUB_TARGET_TRIPLE}-windres)
    return()
endif()

# -L lets qemu find the C library and loader for dynamic programs: the cross
# compiler's, or the row's emulator_root (i386: Debian's cross loader, from
# libc6-i386-cross 2.36-8cross1, hangs in every fork under qemu-i386 7.2, and
# the machine's own, from libc6:i386, does not); a static program ignores it.
# Without qemu the programs still build, and running them (the tests) fails
# saying that qemu is missing.
find_program(FASTASTUB_QEMU ${FASTASTUB_TARGET_EMULATOR}
    DOC "qemu-user program that runs the cross-built programs")
set(qemu_root "${FASTASTUB_TARGET_EMULATOR_ROOT}")
if(NOT qemu_root)
    set(qemu_root "${FASTASTUB_CROSS_SYSROOT}")
endif()
if(FASTASTUB_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${FASTASTUB_QEMU};-L;${qemu_root}")
endif()
