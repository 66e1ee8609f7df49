# SPDX-License-Identifier: MIT
# What the Linux cross toolchain files share: Debian's cross compiler for
# FASTASTUB_CROSS_TRIPLE, its sysroot under /usr/<triple>, and qemu-user to
# run what it builds (the tests among them) on this machine. qemu is started
# by name, never through a binfmt_misc handler, which would change how the
# whole machine runs foreign binaries.
#
# Included by <triple>.cmake, which sets:
#   FASTASTUB_CROSS_TRIPLE     the GNU triple, as Debian's packages name it
#   FASTASTUB_CROSS_PROCESSOR  the CPU as uname -m names it, for file names
#   FASTASTUB_CROSS_QEMU       the qemu-user program for that CPU
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${FASTASTUB_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${FASTASTUB_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${FASTASTUB_CROSS_TRIPLE}-g++)

set(FASTASTUB_CROSS_SYSROOT /usr/${FASTASTUB_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${FASTASTUB_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L lets qemu find the cross C library and loader for dynamic programs; a
# static one ignores it. Without qemu the programs still build, and running
# them (the tests) fails saying that qemu is missing.
find_program(FASTASTUB_QEMU ${FASTASTUB_CROSS_QEMU}
    DOC "qemu-user program that runs the cross-built programs")
if(FASTASTUB_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${FASTASTUB_QEMU};-L;${FASTASTUB_CROSS_SYSROOT}")
endif()
