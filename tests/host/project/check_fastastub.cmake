# SPDX-License-Identifier: MIT
# Launches the tool as a host's test would and checks what it leaves behind.
# Both outputs go to files and are compared as bytes: read as text, CMake
# drops the CR of each CR LF, so a tool that ended its lines that way would
# pass.
#
# cmake -DTOOL=program -DLINE_END=CRLF|LF -P check_fastastub.cmake
# (in the folder where the tool is to leave its files)

# The tool ends its lines as its platform does: CR LF on Windows.
if(LINE_END STREQUAL "CRLF")
    set(eol "\r\n")
elseif(LINE_END STREQUAL "LF")
    set(eol "\n")
else()
    message(FATAL_ERROR "LINE_END is '${LINE_END}'; it can be CRLF or LF")
endif()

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

# HEX, a run of hex digits, as text with every byte visible: \r, \n, \\ and
# \xHH for the other bytes outside printable ASCII.
function(visible hex out)
    string(LENGTH "${hex}" digits)
    set(text "")
    set(offset 0)
    while(offset LESS digits)
        string(SUBSTRING "${hex}" ${offset} 2 pair)
        math(EXPR code "0x${pair}")
        if(pair STREQUAL "0d")
            string(APPEND text "\\r")
        elseif(pair STREQUAL "0a")
            string(APPEND text "\\n")
        elseif(pair STREQUAL "5c")
            string(APPEND text "\\\\")
        elseif(code GREATER_EQUAL 32 AND code LESS 127)
            string(ASCII ${code} char)
            string(APPEND text "${char}")
        else()
            string(APPEND text "\\x${pair}")
        endif()
        math(EXPR offset "${offset} + 2")
    endwhile()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Fails naming the first byte where FILE differs from EXPECTED, with what
# surrounds it in each, rather than the whole file.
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
    # The line it is on: one more than the line ends before it.
    string(SUBSTRING "${wanted}" 0 ${offset} before)
    string(REGEX REPLACE "(..)" " \\1" before "${before}")
    string(REGEX MATCHALL " 0a" ends "${before}")
    list(LENGTH ends line)
    math(EXPR line "${line} + 1")
    # Up to 24 bytes either side of it, in each.
    set(from 0)
    if(byte GREATER 24)
        math(EXPR from "${byte} - 24")
    endif()
    math(EXPR from_digit "${from} * 2")
    math(EXPR digits "(${byte} - ${from} + 24) * 2")
    string(SUBSTRING "${actual}" ${from_digit} ${digits} got)
    string(SUBSTRING "${wanted}" ${from_digit} ${digits} want)
    visible("${got}" got)
    visible("${want}" want)
    set(ellipsis "")
    if(from GREATER 0)
        set(ellipsis "...")
    endif()
    message(FATAL_ERROR "unexpected ${what} in ${file}: ${actual_bytes} bytes "
        "(${wanted_bytes} expected), first different at byte ${byte} (counting from 0), "
        "on line ${line}. From byte ${from}:\n"
        "  found:    ${ellipsis}\"${got}\"\n"
        "  expected: ${ellipsis}\"${want}\"")
endfunction()

check_bytes(record "${record_path}"
    ">gi|2978501|gb|AAC06133.1|test${eol}MSSIDSPVAVEKCPAGASFWSMLGQVVAVVFSSIGAAYGTAKAGSGLGV${eol}")

set(expected_report "")
foreach(progress RANGE 1 100)
    string(APPEND expected_report "Progress ${progress}${eol}")
endforeach()
check_bytes(report "${report_path}" "${expected_report}")
message(STATUS "fastastub wrote the record and the report")
