# SPDX-License-Identifier: MIT
# Run by cpack after it has made a package (CPACK_POST_BUILD_SCRIPTS): checks
# that it made exactly the file that facts.json names for its generator,
# which is where the scripts that check, publish or sign the packages learn
# their names, so that the names are set in the packaging code alone. The
# checksum files beside the packages are not named there.
#
# A package made in a scratch folder (an RPM under a path with a space, see
# packaging_generator.cmake.in) is copied into the build folder, with the
# checksum file cpack would have written beside it. cpack copies it into the
# scratch folder after this script, so that folder stays, in TMPDIR.
set(home "${CPACK_PACKAGE_DIRECTORY}")
if(DEFINED CPACK_FASTASTUB_PACKAGE_HOME)
    set(home "${CPACK_FASTASTUB_PACKAGE_HOME}")
endif()
file(READ "${CPACK_FASTASTUB_FACTS_FILE}" facts)
string(JSON count LENGTH "${facts}" packages)
set(named "")
if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
        string(JSON generator GET "${facts}" packages ${index} generator)
        if(generator STREQUAL CPACK_GENERATOR)
            string(JSON file GET "${facts}" packages ${index} file)
            list(APPEND named "${file}")
        endif()
    endforeach()
endif()
set(made "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name "${package}" NAME)
    # The External generator (the WebAssembly module) also writes its own
    # description of what it staged, which nothing ships.
    if(CPACK_GENERATOR STREQUAL "External" AND name MATCHES "\\.json$")
        continue()
    endif()
    list(APPEND made "${name}")
    if(NOT home STREQUAL CPACK_PACKAGE_DIRECTORY)
        file(COPY_FILE "${package}" "${home}/${name}")
        file(SHA256 "${home}/${name}" sum)
        file(WRITE "${home}/${name}.sha256" "${sum}  ${name}\n")
        message(STATUS "- package: ${home}/${name}, copied from the scratch folder")
    endif()
endforeach()
if(NOT made STREQUAL named)
    message(FATAL_ERROR "cpack's ${CPACK_GENERATOR} generator made '${made}', but "
        "${CPACK_FASTASTUB_FACTS_FILE} names '${named}' for it: the package names are set in "
        "cmake/packaging*.cmake, and this build packs with the generators it names")
endif()
