# SPDX-License-Identifier: MIT
# Run by cpack after it has made a package (CPACK_POST_BUILD_SCRIPTS): writes
# the names of the files it made, one a line, to packages-<generator>.txt in
# the build folder. This is where the scripts that check, publish or sign the
# packages learn their names, so that the names are set in the packaging code
# alone. The checksum files beside the packages are not listed.
set(list_file "${CPACK_PACKAGE_DIRECTORY}/packages-${CPACK_GENERATOR}.txt")
set(names "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name "${package}" NAME)
    string(APPEND names "${name}\n")
endforeach()
file(WRITE "${list_file}" "${names}")
