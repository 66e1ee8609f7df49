# SPDX-License-Identifier: MIT
# Cross-builds for Linux on 64-bit RISC-V (riscv64) with Debian's g++-riscv64-linux-gnu,
# and runs what it builds under qemu-riscv64 (Debian's qemu-user).
set(FASTASTUB_CROSS_TRIPLE riscv64-linux-gnu)
set(FASTASTUB_CROSS_PROCESSOR riscv64)
set(FASTASTUB_CROSS_QEMU qemu-riscv64)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
