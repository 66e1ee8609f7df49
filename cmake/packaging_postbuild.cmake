# SPDX-License-Identifier: MIT
# Run by cpack after it has made a package (CPACK_POST_BUILD_SCRIPTS): writes
# the names of the files it made, one a line, to packages-<generator>.txt in
# the build folder. This is where the scripts that check, publish or sign the
# packages learn their names, so that the names are set in the packaging code
# alone. The checksum files beside the packages are not listed.
#
# A package made in a scratch folder (an RPM under a path with a space, see
# packaging_generator.cmake.in) is copied into the build folder, with the
# checksum file cpack would have written beside it. cpack copies it into the
# scratch folder after this script, so that folder stays, in TMPDIR.
set(home "${CPACK_PACKAGE_DIRECTORY}")
if(DEFINED CPACK_FASTASTUB_PACKAGE_HOME)
    set(home "${CPACK_FASTASTUB_PACKAGE_HOME}")
endif()
set(names "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name "${package}" NAME)
    string(APPEND names "${name}\n")
    if(NOT home STREQUAL CPACK_PACKAGE_DIRECTORY)
        file(COPY_FILE "${package}" "${home}/${name}")
        file(SHA256 "${home}/${name}" sum)
        file(WRITE "${home}/${name}.sha256" "${sum}  ${name}\n")
        message(STATUS "- package: ${home}/${name}, copied from the scratch folder")
    endif()
endforeach()
file(WRITE "${home}/packages-${CPACK_GENERATOR}.txt" "${names}")
