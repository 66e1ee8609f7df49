# SPDX-License-Identifier: MIT
# Cross-builds the Windows console program with Debian's mingw-w64 (x86_64)
# and runs what it builds, the tests among them, under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triple}-gcc)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A standalone .exe: the GCC and C++ run-times are linked in, so no compiler
# DLL has to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Debian keeps Wine's launcher off PATH. The prefix lives in the build folder,
# so a build never touches the user's own Wine set-up, and Wine's debug
# output is off so that it cannot mix with what the tests read. Without Wine
# the .exe still builds; the tests then say what they need.
find_program(FASTASTUB_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine
    DOC "Wine launcher that runs the cross-built programs")
find_program(FASTASTUB_WINESERVER NAMES wineserver wineserver64 PATHS /usr/lib/wine /usr/lib64/wine
    DOC "Wine server, kept running across the test groups")
set(FASTASTUB_WINE_ENV
    "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")
if(FASTASTUB_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${FASTASTUB_WINE_ENV};${FASTASTUB_WINE}")
endif()
