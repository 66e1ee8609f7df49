# SPDX-License-Identifier: MIT
# Launches the tool as a host's test would and checks what it leaves behind:
# status 0, nothing on standard error, and the record and the report, byte
# for byte, the expected files (tests/expected/). The tool ends its lines as
# its platform does, so with CR LF on Windows, where IGNORE_EOL is set.
#
# cmake -DTOOL=program -DEXPECTED=folder [-DIGNORE_EOL=ON] -P check_fastastub.cmake
# (in the folder where the tool is to leave its files)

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

set(compare "${CMAKE_COMMAND}" -E compare_files)
if(IGNORE_EOL)
    list(APPEND compare --ignore-eol)
endif()
foreach(file IN ITEMS "${record_path}" "${report_path}")
    get_filename_component(name "${file}" NAME)
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "fastastub left no ${file}")
    endif()
    execute_process(COMMAND ${compare} "${EXPECTED}/${name}" "${file}" RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
        message(FATAL_ERROR "${file} is not ${EXPECTED}/${name}, byte for byte")
    endif()
endforeach()
message(STATUS "fastastub wrote the record and the report")
