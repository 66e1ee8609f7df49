# SPDX-License-Identifier: MIT
# Cross-builds for Linux on 32-bit Arm with hardware floating point (armhf)
# with Debian's g++-arm-linux-gnueabihf,
# and runs what it builds under qemu-arm (Debian's qemu-user).
set(FASTASTUB_CROSS_TRIPLE arm-linux-gnueabihf)
set(FASTASTUB_CROSS_PROCESSOR armv7l)
set(FASTASTUB_CROSS_QEMU qemu-arm)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
