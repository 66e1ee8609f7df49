# SPDX-License-Identifier: MIT
# Starts and stops the one Wine server that all the Windows test groups share,
# so that Wine starts once per test run rather than once per group.
#
# cmake -DACTION=start|stop|missing -DWINE=... -DWINESERVER=... -P wine_session.cmake
# with WINEPREFIX and the rest of Wine's settings in the environment.

if(ACTION STREQUAL "missing")
    message(FATAL_ERROR
        "The Windows tests need Wine to run the .exe, and no Wine was found when this "
        "build was configured. On Debian or Ubuntu, as root: apt-get install wine64 (for "
        "the 32-bit program: dpkg --add-architecture i386, then wine32:i386); "
        "then configure again (cmake --preset windows). The .exe itself builds without Wine.")
endif()

# The server and the Wine processes it starts outlive this script; their
# output goes to files so that CTest, which waits for its test's output to
# close, does not wait for them.
set(PREFIX "$ENV{WINEPREFIX}")
if(ACTION STREQUAL "start")
    file(MAKE_DIRECTORY "${PREFIX}")
    # A run that was interrupted may have left its server behind, which would
    # keep a new one from starting.
    execute_process(COMMAND "${WINESERVER}" --kill
        INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
    # Lingers a minute after the last Wine process, so that it outlives the
    # gaps between groups but not a run that never reaches the stop.
    execute_process(COMMAND "${WINESERVER}" --persistent=60
        INPUT_FILE /dev/null OUTPUT_FILE "${PREFIX}-server.log" ERROR_FILE "${PREFIX}-server.log"
        RESULT_VARIABLE started)
    if(NOT started EQUAL 0)
        message(FATAL_ERROR "wineserver did not start (${started}); see ${PREFIX}-server.log")
    endif()
    # The prefix is made on first use, which takes some seconds: once, here.
    execute_process(COMMAND "${WINE}" wineboot --init
        INPUT_FILE /dev/null OUTPUT_FILE "${PREFIX}-boot.log" ERROR_FILE "${PREFIX}-boot.log"
        RESULT_VARIABLE booted)
    if(NOT booted EQUAL 0)
        message(FATAL_ERROR "Wine could not prepare ${PREFIX} (${booted}); see ${PREFIX}-boot.log")
    endif()
elseif(ACTION STREQUAL "stop")
    execute_process(COMMAND "${WINESERVER}" --kill
        INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
else()
    message(FATAL_ERROR "wine_session.cmake: ACTION must be start, stop or missing, not '${ACTION}'")
endif()
