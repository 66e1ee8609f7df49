# SPDX-License-Identifier: MIT
# Cross-builds for Linux on 64-bit Arm (arm64) with Debian's g++-aarch64-linux-gnu,
# and runs what it builds under qemu-aarch64 (Debian's qemu-user).
set(FASTASTUB_CROSS_TRIPLE aarch64-linux-gnu)
set(FASTASTUB_CROSS_PROCESSOR aarch64)
set(FASTASTUB_CROSS_QEMU qemu-aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
