# SPDX-License-Identifier: MIT
# Asks the test driver for its groups and writes them, one a line, to OUTPUT.
#
# cmake "-DDRIVER=[EMULATOR...;]fastastub_test" -DOUTPUT=file -P list_groups.cmake
#
# The answer goes through files, not pipes: under Wine the server that the
# driver starts would hold a pipe open, and this would wait for it.
execute_process(COMMAND ${DRIVER} --list
    INPUT_FILE "${CMAKE_CURRENT_LIST_FILE}"
    OUTPUT_FILE "${OUTPUT}.out" ERROR_FILE "${OUTPUT}.err" RESULT_VARIABLE listed)
file(READ "${OUTPUT}.out" groups)
file(READ "${OUTPUT}.err" errors)
file(REMOVE "${OUTPUT}.out" "${OUTPUT}.err")
if(NOT listed EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "The test driver did not list its groups (${listed}): ${errors}")
endif()
# Written by a Windows driver, the lines end in CR LF.
string(REPLACE "\r" "" groups "${groups}")
file(WRITE "${OUTPUT}" "${groups}")
