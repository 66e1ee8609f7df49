# SPDX-License-Identifier: MIT
# The host project in tests/host/, built and tested against the tool in each
# way the README offers a project: from the installed package, with our source
# tree as a subdirectory, and fetched with FetchContent. Each way is a chain of
# tests (host.<way>.<step>, run by host_step.cmake) held in order by fixtures:
# what the host takes in, then its configure, its build, its own test, and the
# checks that nothing of ours joined its test list or its install. The hosts
# are built with our compiler and build type, in build folders of their own
# under this folder.

find_package(Git QUIET)
# One host is built with a multi-config generator, to cover the per-config
# paths a host may take to the tool; the others use our generator.
find_program(FASTASTUB_NINJA NAMES ninja ninja-build
    DOC "Ninja, for the host project built with the Ninja Multi-Config generator")

get_property(our_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
set(host_root "${CMAKE_CURRENT_BINARY_DIR}/host")
set(host_prefix "${host_root}/prefix")
set(host_clone "${host_root}/fastastub-clone")

set(same_generator
    "-DGENERATOR=${CMAKE_GENERATOR}"
    "-DGENERATOR_PLATFORM=${CMAKE_GENERATOR_PLATFORM}"
    "-DGENERATOR_TOOLSET=${CMAKE_GENERATOR_TOOLSET}"
    "-DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}"
    "-DMULTI_CONFIG=${our_multi_config}")
if(FASTASTUB_NINJA)
    set(ninja_multi_config
        "-DGENERATOR=Ninja Multi-Config"
        "-DMAKE_PROGRAM=${FASTASTUB_NINJA}"
        "-DMULTI_CONFIG=ON")
else()
    set(ninja_multi_config ${same_generator})
endif()

# host.<way>.<step>, run in the configuration ctest runs ours in. The steps of
# a way share its generator arguments, so each is given once per way.
function(fastastub_host_step way step)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "GENERATOR_ARGS;REQUIRES;SETS_UP")
    set(name host.${way}.${step})
    add_test(NAME ${name}
        COMMAND "${CMAKE_COMMAND}"
            "-DSTEP=${step}" "-DWAY=${way}" "-DCONFIG=$<CONFIG>"
            ${arg_GENERATOR_ARGS}
            "-DHOST_SOURCE=${CMAKE_CURRENT_SOURCE_DIR}/host"
            "-DHOST_BUILD=${host_root}/${way}"
            "-DCXX_COMPILER=${CMAKE_CXX_COMPILER}"
            "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
            "-DOUR_BUILD=${PROJECT_BINARY_DIR}"
            "-DPREFIX=${host_prefix}"
            "-DBINDIR=${CMAKE_INSTALL_BINDIR}"
            "-DPACKAGE_DIR=${FASTASTUB_PACKAGE_DIR}"
            "-DMANDIR=${CMAKE_INSTALL_MANDIR}"
            "-DEXE_SUFFIX=${CMAKE_EXECUTABLE_SUFFIX}"
            "-DGIT=${GIT_EXECUTABLE}"
            "-DCLONE=${host_clone}"
            -P "${CMAKE_CURRENT_SOURCE_DIR}/host_step.cmake")
    set_tests_properties(${name} PROPERTIES
        TIMEOUT 300
        SKIP_REGULAR_EXPRESSION "fastastub host test skipped:")
    if(arg_REQUIRES)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${arg_REQUIRES}")
    endif()
    if(arg_SETS_UP)
        set_tests_properties(${name} PROPERTIES FIXTURES_SETUP "${arg_SETS_UP}")
    endif()
endfunction()

# The chain of one way, after the step (if any) that readies what it takes in.
function(fastastub_host_chain way)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "GENERATOR_ARGS;AFTER")
    set(gen GENERATOR_ARGS ${arg_GENERATOR_ARGS})
    fastastub_host_step(${way} configure ${gen}
        REQUIRES ${arg_AFTER} SETS_UP host.${way}.configured)
    fastastub_host_step(${way} build ${gen}
        REQUIRES host.${way}.configured SETS_UP host.${way}.built)
    fastastub_host_step(${way} test ${gen} REQUIRES host.${way}.built)
    fastastub_host_step(${way} own_test_only ${gen} REQUIRES host.${way}.configured)
    # A host that takes in the installed package has no install rules of ours
    # to inherit.
    if(NOT way STREQUAL "installed")
        fastastub_host_step(${way} installs_nothing ${gen} REQUIRES host.${way}.built)
    endif()
endfunction()

if(FASTASTUB_INSTALL)
    # ctest runs after our build, so the tool is there to install.
    fastastub_host_step(installed install SETS_UP host.installed.prefix)
    fastastub_host_chain(installed GENERATOR_ARGS ${same_generator} AFTER host.installed.prefix)
else()
    message(STATUS "FASTASTUB_INSTALL is OFF: no host test of the installed package")
endif()

fastastub_host_chain(subproject GENERATOR_ARGS ${ninja_multi_config})

# Skipped when the source tree is not a git checkout, or git is missing.
fastastub_host_step(fetchcontent clone SETS_UP host.fetchcontent.clone)
fastastub_host_chain(fetchcontent GENERATOR_ARGS ${same_generator} AFTER host.fetchcontent.clone)
