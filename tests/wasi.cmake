# SPDX-License-Identifier: MIT
# The tests of the WebAssembly build (cmake/toolchains/wasi.cmake): the test
# driver cannot be a WASI program, which has no processes to start, so it is
# built for this machine, from this tree, in a build of its own; every group
# then runs the module through the row's runner on Node's WASI, which is the
# driver's LAUNCHER, as qemu is for another CPU's program.
include(ExternalProject)
set(driver_build "${CMAKE_CURRENT_BINARY_DIR}/host-driver")
set(driver "${driver_build}/tests/fastastub_test")
ExternalProject_Add(fastastub_host_driver
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${driver_build}"
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DFASTASTUB_INSTALL=OFF -DFASTASTUB_TEST_HOSTS=OFF
    BUILD_COMMAND "${CMAKE_COMMAND}" --build "${driver_build}" --target fastastub_test
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS "${driver}"
    INSTALL_COMMAND "")
add_executable(fastastub_test IMPORTED)
set_target_properties(fastastub_test PROPERTIES IMPORTED_LOCATION "${driver}")

find_program(FASTASTUB_NODE node DOC "Node.js, whose WASI runs the WebAssembly build's tests")
if(NOT FASTASTUB_NODE)
    add_test(NAME fastastub.needs_node COMMAND "${CMAKE_COMMAND}" -E echo
        "skip: the tests of the WebAssembly build need Node.js 20 or later (apt-get install nodejs)")
    set_tests_properties(fastastub.needs_node PROPERTIES SKIP_REGULAR_EXPRESSION "skip: ")
    return()
endif()
include("${CMAKE_CURRENT_SOURCE_DIR}/driver_groups.cmake")
fastastub_add_driver_groups(PREFIX fastastub TOOL "$<TARGET_FILE:fastastub>"
    LAUNCHER "${FASTASTUB_NODE}" "${PROJECT_SOURCE_DIR}/${FASTASTUB_TARGET_EMULATOR}")

# The packed module, which the release ships, checked as the other builds'
# packages are (tests/package/): its checksum file, and that it is the module
# the groups above ran.
if(FASTASTUB_TEST_PACKAGES)
    add_subdirectory(package)
endif()
