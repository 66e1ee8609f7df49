# SPDX-License-Identifier: MIT
# Builds the tool as a WebAssembly module for WASI (wasm32-wasi, the row of
# cmake/targets.json named by FASTASTUB_TARGET) with Debian's clang, lld and
# wasi-libc. The module runs under Node's WASI through packaging/npm/wasm/
# run.js, the row's emulator, which the tests use as the tool's launcher; the
# test driver itself is built for this machine (tests/wasi.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/../targets.cmake")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FASTASTUB_TARGET)
fastastub_read_target(NAME "${FASTASTUB_TARGET}")

# CMake 3.25 has no platform file for WASI: ours, beside this file.
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}")
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR ${FASTASTUB_TARGET_CPU})
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${FASTASTUB_TARGET_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${FASTASTUB_TARGET_TRIPLE})
# Debian installs wasi-libc under /usr/include/wasm32-wasi and
# /usr/lib/wasm32-wasi, where clang looks with /usr as the sysroot.
set(CMAKE_SYSROOT /usr)
# Debian has no C++ library for WASI, and the tool needs none: the compiler
# checks build a library, not a program that clang++ would link with one.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
