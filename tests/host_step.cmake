# SPDX-License-Identifier: MIT
# One step of building the host project in tests/host/ against the tool, run
# by ctest as `cmake -D... -P host_step.cmake` (tests/host_tests.cmake passes
# the values). STEP is one of:
#   install        install our build tree into PREFIX and check what landed
#   clone          clone our repository into CLONE, for FetchContent to fetch
#   configure      configure a fresh host build in HOST_BUILD, taking the tool WAY
#   build          build it
#   test           run the host's tests
#   own_test_only  the host's test list is its own test alone
#   installs_nothing  the host's install holds nothing of ours
cmake_minimum_required(VERSION 3.25)

# A DESTDIR from the caller's shell would send both installs somewhere else.
unset(ENV{DESTDIR})

# ctest reads this marker as "skipped" (SKIP_REGULAR_EXPRESSION): a script
# run with cmake -P cannot choose its own exit status in CMake 3.25.
set(skip_marker "fastastub host test skipped:")

function(run)
    execute_process(COMMAND ${ARGN} COMMAND_ECHO STDOUT COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# A multi-config host builds and tests the configuration our own tests run
# in; when that is unnamed, the one the generator builds by default.
if(MULTI_CONFIG AND "${CONFIG}" STREQUAL "")
    set(CONFIG Debug)
endif()
set(build_config "")
set(test_config "")
if(MULTI_CONFIG)
    set(build_config --config "${CONFIG}")
    set(test_config -C "${CONFIG}")
endif()

# FetchContent takes the tool from a clone of our repository, so those steps
# need git and a checkout; a source tree from an archive has neither.
if(WAY STREQUAL "fetchcontent")
    if(NOT GIT OR NOT EXISTS "${GIT}")
        message(STATUS "${skip_marker} git was not found when the project was configured")
        return()
    endif()
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
        RESULT_VARIABLE status OUTPUT_VARIABLE top_level ERROR_VARIABLE git_error
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0)
        file(REAL_PATH "${top_level}" top_level)
        file(REAL_PATH "${SOURCE_DIR}" source_dir)
    endif()
    if(NOT status EQUAL 0)
        message(STATUS "${skip_marker} ${SOURCE_DIR} is not a git checkout, "
            "so there is no commit to fetch (git: ${git_error})")
        return()
    elseif(NOT top_level STREQUAL source_dir)
        message(STATUS "${skip_marker} ${SOURCE_DIR} is not a git checkout of its own "
            "but lies inside the one at ${top_level}, so there is no commit of ours to fetch")
        return()
    endif()
endif()

if(STEP STREQUAL "install")
    file(REMOVE_RECURSE "${PREFIX}")
    set(install_config "")
    if(NOT "${CONFIG}" STREQUAL "")
        set(install_config --config "${CONFIG}")
    endif()
    run("${CMAKE_COMMAND}" --install "${OUR_BUILD}" ${install_config} --prefix "${PREFIX}")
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

elseif(STEP STREQUAL "configure")
    file(REMOVE_RECURSE "${HOST_BUILD}")
    set(args -S "${HOST_SOURCE}" -B "${HOST_BUILD}" -G "${GENERATOR}"
        "-DFASTASTUB_FROM=${WAY}")
    if(NOT "${GENERATOR_PLATFORM}" STREQUAL "")
        list(APPEND args -A "${GENERATOR_PLATFORM}")
    endif()
    if(NOT "${GENERATOR_TOOLSET}" STREQUAL "")
        list(APPEND args -T "${GENERATOR_TOOLSET}")
    endif()
    # The IDE generators choose the compiler themselves.
    if(NOT GENERATOR MATCHES "^(Visual Studio|Xcode)")
        list(APPEND args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
            "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
    endif()
    if(NOT MULTI_CONFIG)
        list(APPEND args "-DCMAKE_BUILD_TYPE=${CONFIG}")
    endif()
    if(WAY STREQUAL "installed")
        list(APPEND args "-DCMAKE_PREFIX_PATH=${PREFIX}")
    elseif(WAY STREQUAL "subproject")
        list(APPEND args "-DFASTASTUB_SOURCE_DIR=${SOURCE_DIR}")
    elseif(WAY STREQUAL "fetchcontent")
        execute_process(COMMAND "${GIT}" -C "${CLONE}" rev-parse HEAD
            OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        set(url "file://${CLONE}")
        if(NOT CLONE MATCHES "^/")
            set(url "file:///${CLONE}")   # a Windows path: file:///C:/...
        endif()
        list(APPEND args "-DFASTASTUB_GIT_REPOSITORY=${url}" "-DFASTASTUB_GIT_TAG=${commit}"
            "-DGIT_EXECUTABLE=${GIT}")
    endif()
    run("${CMAKE_COMMAND}" ${args})

    # The package must be the one just installed, not one found elsewhere on
    # this machine.
    if(WAY STREQUAL "installed")
        # As UTF-8: file(STRINGS) would otherwise end the path at the first
        # letter outside ASCII in a folder's name.
        file(STRINGS "${HOST_BUILD}/CMakeCache.txt" found REGEX "^FastaStub_DIR:" ENCODING UTF-8)
        string(REGEX REPLACE "^[^=]*=" "" found "${found}")
        file(REAL_PATH "${found}" found)
        file(REAL_PATH "${PREFIX}/${PACKAGE_DIR}" expected)
        if(NOT found STREQUAL expected)
            message(FATAL_ERROR "the host found FastaStub in ${found}, not in ${expected}")
        endif()
    endif()

elseif(STEP STREQUAL "build")
    run("${CMAKE_COMMAND}" --build "${HOST_BUILD}" ${build_config})

elseif(STEP STREQUAL "test")
    run("${CMAKE_CTEST_COMMAND}" --test-dir "${HOST_BUILD}" ${test_config}
        --output-on-failure --no-tests=error)

elseif(STEP STREQUAL "own_test_only")
    # None of our tests may join the host's list.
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
    run("${CMAKE_COMMAND}" --install "${HOST_BUILD}" ${build_config} --prefix "${check_prefix}")
    file(GLOB_RECURSE installed LIST_DIRECTORIES true RELATIVE "${check_prefix}" "${check_prefix}/*")
    if(installed)
        message(FATAL_ERROR "the host's install holds files of ours: ${installed}")
    endif()

else()
    message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
