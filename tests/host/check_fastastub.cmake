# SPDX-License-Identifier: MIT
# Launches the tool as a host's test would and checks what it leaves behind.
# Both outputs go to files and are compared as bytes: read as text, CMake
# drops the CR of each CR LF, so a tool that ended its lines that way would
# pass.
set(record_path "${CMAKE_CURRENT_BINARY_DIR}/record.fa")
set(report_path "${CMAKE_CURRENT_BINARY_DIR}/report.txt")
set(errors_path "${CMAKE_CURRENT_BINARY_DIR}/errors.txt")
file(REMOVE "${record_path}" "${report_path}" "${errors_path}")
execute_process(COMMAND "${TOOL}" unused "${record_path}"
    RESULT_VARIABLE status OUTPUT_FILE "${report_path}" ERROR_FILE "${errors_path}")

if(NOT status STREQUAL "0")
    message(FATAL_ERROR "fastastub exited with ${status}")
endif()
file(SIZE "${errors_path}" error_bytes)
if(NOT error_bytes EQUAL 0)
    file(READ "${errors_path}" errors)
    message(FATAL_ERROR "fastastub wrote ${error_bytes} bytes to standard error: ${errors}")
endif()

# Fails naming the first byte where FILE differs from EXPECTED.
function(check_bytes what file expected)
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "fastastub left no ${what} in ${file}")
    endif()
    file(READ "${file}" actual HEX)
    string(HEX "${expected}" wanted)
    if(actual STREQUAL wanted)
        return()
    endif()
    string(LENGTH "${actual}" actual_digits)
    string(LENGTH "${wanted}" wanted_digits)
    math(EXPR actual_bytes "${actual_digits} / 2")
    math(EXPR wanted_bytes "${wanted_digits} / 2")
    set(offset 0)
    while(offset LESS actual_digits AND offset LESS wanted_digits)
        string(SUBSTRING "${actual}" ${offset} 2 got)
        string(SUBSTRING "${wanted}" ${offset} 2 want)
        if(NOT got STREQUAL want)
            break()
        endif()
        math(EXPR offset "${offset} + 2")
    endwhile()
    math(EXPR byte "${offset} / 2")
    string(SUBSTRING "${actual}" ${offset} 8 got)
    string(SUBSTRING "${wanted}" ${offset} 8 want)
    file(READ "${file}" text)
    message(FATAL_ERROR "unexpected ${what}: ${actual_bytes} bytes (${wanted_bytes} expected), "
        "first different at byte ${byte} (counting from 0): hex '${got}' where '${want}' "
        "was expected. As text:\n${text}")
endfunction()

check_bytes(record "${record_path}"
    ">gi|2978501|gb|AAC06133.1|test\nMSSIDSPVAVEKCPAGASFWSMLGQVVAVVFSSIGAAYGTAKAGSGLGV\n")

set(expected_report "")
foreach(progress RANGE 1 100)
    string(APPEND expected_report "Progress ${progress}\n")
endforeach()
check_bytes(report "${report_path}" "${expected_report}")
message(STATUS "fastastub wrote the record and the report")
