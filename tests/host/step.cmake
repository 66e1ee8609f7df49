# SPDX-License-Identifier: MIT
# A step of the host tests that ctest --build-and-test does not do, run by
# ctest as `cmake -D... -P step.cmake [-- COMMAND...]` (CMakeLists.txt beside
# this file passes the values). STEP is one of:
#   install          install our build tree into PREFIX and check what landed
#   clone            clone our repository into CLONE, for FetchContent to fetch
#   build_and_test   run COMMAND, a ctest --build-and-test of the host, with
#                    the commit CLONE is at as the one to fetch
#   found_in_prefix  the host configured in HOST_BUILD found the package in PREFIX
#   own_test_only    the host's test list is its own test alone
#   installs_nothing the host's install holds nothing of ours
# CONFIG, when set, is the configuration to install, list or build.
cmake_minimum_required(VERSION 3.25)

# A DESTDIR from the caller's shell would send both installs somewhere else.
unset(ENV{DESTDIR})

function(run)
    execute_process(COMMAND ${ARGN} COMMAND_ECHO STDOUT COMMAND_ERROR_IS_FATAL ANY)
endfunction()

set(config "")
if(NOT "${CONFIG}" STREQUAL "")
    set(config --config "${CONFIG}")
endif()

if(STEP STREQUAL "install")
    file(REMOVE_RECURSE "${PREFIX}")
    run("${CMAKE_COMMAND}" --install "${OUR_BUILD}" ${config} --prefix "${PREFIX}")
    foreach(installed IN ITEMS "${BINDIR}/fastastub${EXE_SUFFIX}"
            "${MANDIR}/man1/fastastub.1"
            "${PACKAGE_DIR}/FastaStubConfig.cmake"
            "${PACKAGE_DIR}/FastaStubConfigVersion.cmake"
            "${PACKAGE_DIR}/FastaStubTargets.cmake")
        if(NOT EXISTS "${PREFIX}/${installed}")
            message(FATAL_ERROR "cmake --install did not put ${installed} in ${PREFIX}")
        endif()
    endforeach()

elseif(STEP STREQUAL "clone")
    # A clone holds what is committed: the host fetches HEAD, and changes not
    # yet committed are not in it. That is the tree CI tests.
    file(REMOVE_RECURSE "${CLONE}")
    run("${GIT}" -c advice.detachedHead=false clone --quiet --no-local
        "${SOURCE_DIR}" "${CLONE}")

elseif(STEP STREQUAL "build_and_test")
    # A full hash, as the README tells a host to write.
    execute_process(COMMAND "${GIT}" -C "${CLONE}" rev-parse HEAD
        OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(command "")
    set(after_separator FALSE)
    math(EXPR last "${CMAKE_ARGC} - 1")
    foreach(index RANGE ${last})
        set(argument "${CMAKE_ARGV${index}}")
        if(after_separator)
            list(APPEND command "${argument}")
            if(argument STREQUAL "--build-options")
                list(APPEND command "-DFASTASTUB_GIT_TAG=${commit}")
            endif()
        elseif(argument STREQUAL "--")
            set(after_separator TRUE)
        endif()
    endforeach()
    run(${command})

elseif(STEP STREQUAL "found_in_prefix")
    # The package must be the one just installed, not one found elsewhere on
    # this machine. As UTF-8: file(STRINGS) would otherwise end the path at
    # the first letter outside ASCII in a folder's name.
    file(STRINGS "${HOST_BUILD}/CMakeCache.txt" found REGEX "^FastaStub_DIR:" ENCODING UTF-8)
    string(REGEX REPLACE "^[^=]*=" "" found "${found}")
    file(REAL_PATH "${found}" found)
    file(REAL_PATH "${PREFIX}/${PACKAGE_DIR}" expected)
    if(NOT found STREQUAL expected)
        message(FATAL_ERROR "the host found FastaStub in ${found}, not in ${expected}")
    endif()

elseif(STEP STREQUAL "own_test_only")
    # None of our tests may join the host's list.
    set(test_config "")
    if(NOT "${CONFIG}" STREQUAL "")
        set(test_config -C "${CONFIG}")
    endif()
    execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${HOST_BUILD}" ${test_config} -N
        OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "Test +#[0-9]+: [^\r\n]*" lines "${listing}")
    set(tests "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${line}")
        list(APPEND tests "${name}")
    endforeach()
    if(NOT tests STREQUAL "host.launches_fastastub")
        message(FATAL_ERROR "the host's test list is not its own test alone: ${tests}\n${listing}")
    endif()

elseif(STEP STREQUAL "installs_nothing")
    # The host installs nothing itself, so whatever lands here is ours.
    set(check_prefix "${HOST_BUILD}/install-check")
    file(REMOVE_RECURSE "${check_prefix}")
    run("${CMAKE_COMMAND}" --install "${HOST_BUILD}" ${config} --prefix "${check_prefix}")
    file(GLOB_RECURSE installed LIST_DIRECTORIES true RELATIVE "${check_prefix}" "${check_prefix}/*")
    if(installed)
        message(FATAL_ERROR "the host's install holds files of ours: ${installed}")
    endif()

else()
    message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
