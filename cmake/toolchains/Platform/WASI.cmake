# SPDX-License-Identifier: MIT
# The WASI platform, for CMake versions that lack it: programs are .wasm
# modules, linked statically, with no shared libraries.
set(WASI 1)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set_property(GLOBAL PROPERTY TARGET_SUPPORTS_SHARED_LIBS FALSE)
