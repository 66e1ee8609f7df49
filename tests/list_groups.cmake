# SPDX-License-Identifier: MIT
# Read by CTest when it starts, from the file that driver_groups.cmake writes
# for each call of fastastub_add_driver_groups: asks the test driver for its
# groups and names a test for each.
#
# fastastub_list_groups(CMAKE <cmake> EMULATOR <words> DRIVER <driver>
#     PREFIX <prefix> TOOL <program> LAUNCHER <words> FIXTURES <fixtures>
#     LABELS <labels> WORKING_DIRECTORY <folder>)
#
# The driver's answer is kept in DRIVER.groups, asked again once the driver
# is newer; a failed answer is never kept, so the next run asks again.
function(fastastub_list_groups)
    # Each list comes as one argument, so it is split here (no PARSE_ARGV).
    cmake_parse_arguments(arg "" "CMAKE;DRIVER;PREFIX;TOOL;WORKING_DIRECTORY"
        "EMULATOR;LAUNCHER;FIXTURES;LABELS" ${ARGN})
    set(answer "${arg_DRIVER}.groups")
    set(error "")
    if(NOT EXISTS "${arg_DRIVER}")
        set(error "the test driver ${arg_DRIVER} has not been built, so its groups are unknown: build first")
    elseif(NOT EXISTS "${answer}" OR "${arg_DRIVER}" IS_NEWER_THAN "${answer}")
        # Through files, not pipes: under Wine the server that the driver
        # starts would hold a pipe open, and this would wait for it. The names
        # are this run's own, since two CTest runs may start at once.
        string(RANDOM LENGTH 12 run)
        set(scratch "${answer}.${run}")
        get_filename_component(driver_folder "${arg_DRIVER}" DIRECTORY)
        execute_process(COMMAND ${arg_EMULATOR} "${arg_DRIVER}" --list
            WORKING_DIRECTORY "${driver_folder}" INPUT_FILE "${CMAKE_CURRENT_LIST_FILE}"
            OUTPUT_FILE "${scratch}.out" ERROR_FILE "${scratch}.err"
            RESULT_VARIABLE listed TIMEOUT 300)
        file(READ "${scratch}.out" groups)
        file(READ "${scratch}.err" errors)
        file(REMOVE "${scratch}.out" "${scratch}.err")
        # Written by a Windows driver, the lines end in CR LF.
        string(REPLACE "\r" "" groups "${groups}")
        string(STRIP "${groups}" groups)
        string(JOIN " " command ${arg_EMULATOR} "${arg_DRIVER}" --list)
        if(NOT listed EQUAL 0)
            string(CONCAT error "the test driver did not list its groups (${listed}):\n"
                "    ${command}\n${errors}")
        elseif(NOT groups MATCHES "^[A-Za-z0-9_]+(\n[A-Za-z0-9_]+)*$")
            string(CONCAT error "the test driver listed no groups, or names that are not one "
                "word a line:\n    ${command}\n${groups}${errors}")
        else()
            file(WRITE "${scratch}" "${groups}\n")
            file(RENAME "${scratch}" "${answer}")
        endif()
    endif()

    if(NOT error STREQUAL "")
        add_test(${arg_PREFIX}.groups "${arg_CMAKE}" -E echo "${error}")
        set_tests_properties(${arg_PREFIX}.groups PROPERTIES WILL_FAIL TRUE LABELS "${arg_LABELS}")
        return()
    endif()
    # A folder of the caller's own, for a packaged program's run, may not
    # exist yet.
    file(MAKE_DIRECTORY "${arg_WORKING_DIRECTORY}")
    file(STRINGS "${answer}" groups ENCODING UTF-8)
    foreach(group IN LISTS groups)
        add_test(${arg_PREFIX}.${group} ${arg_EMULATOR} "${arg_DRIVER}" "${arg_TOOL}" ${group} ${arg_LAUNCHER})
        set_tests_properties(${arg_PREFIX}.${group} PROPERTIES
            WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}" SKIP_RETURN_CODE 77 TIMEOUT 60
            FIXTURES_REQUIRED "${arg_FIXTURES}" LABELS "${arg_LABELS}")
    endforeach()
endfunction()
