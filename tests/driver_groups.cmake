# SPDX-License-Identifier: MIT
# fastastub_add_driver_groups(PREFIX <prefix> TOOL <program>
#     [LAUNCHER <word>...] [FIXTURES <fixture>...])
#
# A CTest test <prefix>.<group> for each group of the test driver (the target
# fastastub_test), run as
#
#     [EMULATOR...] fastastub_test TOOL GROUP [LAUNCHER...]
#
# EMULATOR is the driver's CROSSCOMPILING_EMULATOR (qemu, or Wine for the
# Windows driver); LAUNCHER the words that start TOOL (qemu for a foreign
# tool, Node for the WebAssembly module). Each test requires FIXTURES. A
# group with no case on this platform exits 77 and shows as skipped.
#
# The groups are named here, as tests/cases.cpp names them; <prefix>.groups
# fails when the driver's own list (--list) is not this one.
set(FASTASTUB_DRIVER_GROUPS arguments fifo file_mode injected_failure output_path signals
    standard_input standard_output write_failure)

function(fastastub_add_driver_groups)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "PREFIX;TOOL" "LAUNCHER;FIXTURES")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_PREFIX OR NOT arg_TOOL)
        message(FATAL_ERROR "fastastub_add_driver_groups(PREFIX <prefix> TOOL <program> "
            "[LAUNCHER...] [FIXTURES...]), not: ${ARGV}")
    endif()
    get_target_property(emulator fastastub_test CROSSCOMPILING_EMULATOR)
    if(NOT emulator)
        set(emulator "")
    endif()
    set(driver ${emulator} "$<TARGET_FILE:fastastub_test>")

    # The driver sorts its groups by name, one a line (CR LF from Windows).
    list(JOIN FASTASTUB_DRIVER_GROUPS "\r?\n" listed)
    add_test(NAME ${arg_PREFIX}.groups COMMAND ${driver} --list)
    set_tests_properties(${arg_PREFIX}.groups PROPERTIES PASS_REGULAR_EXPRESSION "^${listed}\r?\n$"
        FIXTURES_REQUIRED "${arg_FIXTURES}")
    foreach(group IN LISTS FASTASTUB_DRIVER_GROUPS)
        add_test(NAME ${arg_PREFIX}.${group} COMMAND ${driver} "${arg_TOOL}" ${group} ${arg_LAUNCHER})
        set_tests_properties(${arg_PREFIX}.${group} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60
            FIXTURES_REQUIRED "${arg_FIXTURES}")
    endforeach()
endfunction()
