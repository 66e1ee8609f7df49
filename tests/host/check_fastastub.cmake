# SPDX-License-Identifier: MIT
# Launches the tool as a host's test would and checks what it leaves behind.
set(record_path "${CMAKE_CURRENT_BINARY_DIR}/record.fa")
file(REMOVE "${record_path}")
execute_process(COMMAND "${TOOL}" unused "${record_path}"
    RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE errors)

if(NOT status STREQUAL "0")
    message(FATAL_ERROR "fastastub exited with ${status}")
endif()
if(NOT errors STREQUAL "")
    message(FATAL_ERROR "fastastub wrote to standard error: ${errors}")
endif()

file(READ "${record_path}" record)
set(expected_record ">gi|2978501|gb|AAC06133.1|test\nMSSIDSPVAVEKCPAGASFWSMLGQVVAVVFSSIGAAYGTAKAGSGLGV\n")
if(NOT record STREQUAL expected_record)
    message(FATAL_ERROR "unexpected record:\n${record}")
endif()

set(expected_report "")
foreach(progress RANGE 1 100)
    string(APPEND expected_report "Progress ${progress}\n")
endforeach()
if(NOT report STREQUAL expected_report)
    message(FATAL_ERROR "unexpected report:\n${report}")
endif()
message(STATUS "fastastub wrote the record and the report")
