# SPDX-License-Identifier: MIT
# fastastub_add_driver_groups(PREFIX <prefix> TOOL <program>
#     [LAUNCHER <word>...] [FIXTURES <fixture>...] [LABELS <label>...]
#     [WORKING_DIRECTORY <folder>])
#
# Names a CTest test <prefix>.<group> for each group of the test driver (the
# target fastastub_test), run as
#
#     [EMULATOR...] fastastub_test TOOL GROUP [LAUNCHER...]
#
# EMULATOR is the driver's CROSSCOMPILING_EMULATOR (qemu, or Wine for the
# Windows driver); LAUNCHER the words that start TOOL (qemu for a foreign
# tool). TOOL and the other values may be generator expressions. Each test
# requires FIXTURES, carries LABELS, and runs in WORKING_DIRECTORY (the
# current binary folder by default), where the driver makes a folder per
# group: two calls with the same groups need folders of their own. A group
# with no case on this platform exits 77 and shows as skipped.
#
# The groups exist once, in the driver. It is asked for them when CTest reads
# the test list, not in the build, as gtest_discover_tests does with
# DISCOVERY_MODE PRE_TEST: the build never has to run the driver, and a driver
# that cannot start fails a test, <prefix>.groups, that says why. The answer
# is kept beside the driver until the driver changes (list_groups.cmake).
function(fastastub_add_driver_groups)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "PREFIX;TOOL;WORKING_DIRECTORY"
        "LAUNCHER;FIXTURES;LABELS")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_PREFIX OR NOT arg_TOOL)
        message(FATAL_ERROR "fastastub_add_driver_groups(PREFIX <prefix> TOOL <program> "
            "[LAUNCHER...] [FIXTURES...] [LABELS...] [WORKING_DIRECTORY <folder>]), "
            "not: ${ARGV}")
    endif()
    if(NOT arg_WORKING_DIRECTORY)
        set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    endif()
    # Each value a bracket argument, read back as a list when CTest starts.
    set(values "")
    foreach(name IN ITEMS PREFIX TOOL LAUNCHER FIXTURES LABELS WORKING_DIRECTORY)
        string(APPEND values "    ${name} [==[${arg_${name}}]==]\n")
    endforeach()
    # A multi-config generator gives a driver per configuration: one file
    # for each, and the one of CTest's configuration (-C) read.
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${arg_PREFIX}.groups")
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(multi_config)
        set(generated "${script}-$<CONFIG>.cmake")
        file(WRITE "${script}.cmake"
"if(EXISTS \"${script}-\${CTEST_CONFIGURATION_TYPE}.cmake\")
    include(\"${script}-\${CTEST_CONFIGURATION_TYPE}.cmake\")
else()
    add_test(${arg_PREFIX}.groups [==[${CMAKE_COMMAND}]==] -E echo
        \"name the configuration whose test driver to ask for its groups: ctest -C <config>\")
    set_tests_properties(${arg_PREFIX}.groups PROPERTIES WILL_FAIL TRUE
        LABELS [==[${arg_LABELS}]==])
endif()
")
    else()
        set(generated "${script}.cmake")
    endif()
    file(GENERATE OUTPUT "${generated}" CONTENT
"# Names a test for each group of the test driver (written by CMake).
include([==[${CMAKE_CURRENT_FUNCTION_LIST_DIR}/list_groups.cmake]==])
fastastub_list_groups(
    CMAKE [==[${CMAKE_COMMAND}]==]
    EMULATOR [==[$<TARGET_PROPERTY:fastastub_test,CROSSCOMPILING_EMULATOR>]==]
    DRIVER [==[$<TARGET_FILE:fastastub_test>]==]
${values})
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}.cmake")
endfunction()
