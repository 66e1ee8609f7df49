# SPDX-License-Identifier: MIT
# The Debian package: its control fields, and the files Debian's policy asks
# of every package, which lintian checks: the copyright file in the
# machine-readable format and the changelog, in the DebianDocs component
# only. The manual page and the changelog are compressed with gzip -9n (no
# name, no time stamp) when the package is made (packaging_prebuild.cmake),
# so that no other build needs gzip or does that work.

# The same contact as in the newest changelog entry.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the fastastub authors <fastastub@example.org>")
set(CPACK_DEBIAN_PACKAGE_NAME fastastub)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is worked out when the package is made, from the program itself
# (packaging_prebuild.cmake): dpkg-shlibdeps reads only programs of the
# packing machine's own CPU.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Architecture: the CPU the programs are built for, not the packing
# machine's, which CPack would put there; the table's, or else what dpkg
# makes of the compiler's target.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${FASTASTUB_TARGET_DEB}")
if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    execute_process(COMMAND dpkg-architecture -t "${CMAKE_LIBRARY_ARCHITECTURE}" -q DEB_HOST_ARCH
        OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET)
endif()
set(CPACK_DEBIAN_FILE_NAME "fastastub_${PROJECT_VERSION}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}.deb")

set(debian_in "${CMAKE_CURRENT_LIST_DIR}/debian")
set(debian_dir "${PROJECT_BINARY_DIR}/debian")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${debian_in}/copyright.in" "${PROJECT_SOURCE_DIR}/LICENSE")

# Reads a template and drops its lines that start with #.
function(_fastastub_read_template file out_var)
    file(READ "${file}" text)
    string(REGEX REPLACE "\n#[^\n]*" "" text "\n${text}")
    string(REGEX REPLACE "^\n" "" text "${text}")
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

_fastastub_read_template("${debian_in}/changelog.in" changelog)
string(REGEX MATCH "^fastastub \\(([^)]*)\\)" newest "${changelog}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "cmake/debian/changelog.in: the newest entry is for "
        "'${CMAKE_MATCH_1}', not ${PROJECT_VERSION}; add an entry for this release")
endif()
# file(CONFIGURE) writes only on a change, so that nothing is rebuilt for
# nothing, and with @ONLY it substitutes nothing in the text it inserts.
file(CONFIGURE OUTPUT "${debian_dir}/changelog" CONTENT "@changelog@" @ONLY)

# The licence text as the body of a License paragraph: each line indented by
# one space, empty lines as " ." (twice, for empty lines in a row).
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" LICENSE_TEXT)
string(REGEX REPLACE "\n+$" "" LICENSE_TEXT "${LICENSE_TEXT}")
string(REPLACE "\n" "\n " LICENSE_TEXT " ${LICENSE_TEXT}")
string(REPLACE "\n \n" "\n .\n" LICENSE_TEXT "${LICENSE_TEXT}")
string(REPLACE "\n \n" "\n .\n" LICENSE_TEXT "${LICENSE_TEXT}")
_fastastub_read_template("${debian_in}/copyright.in" copyright)
file(CONFIGURE OUTPUT "${debian_dir}/copyright" CONTENT "${copyright}" @ONLY)

install(FILES "${debian_dir}/copyright" "${debian_dir}/changelog"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/fastastub" COMPONENT DebianDocs EXCLUDE_FROM_ALL)

# The one tag lintian gives the package, and why it is so; the comment lines
# above an override are what lintian shows as its reason. Any other tag
# still fails the package's check (tests/package/check.bash).
string(JOIN "\n" lintian_overrides
    "# The program is linked static on purpose: it is the portable build's,"
    "# as in the archive, the wheels and the image, so that the package needs"
    "# no libc6 and installs on any Debian or Ubuntu of its CPU, old releases"
    "# too, and the program starts without the dynamic loader's work."
    "fastastub: statically-linked-binary [usr/bin/fastastub]"
    "")
file(CONFIGURE OUTPUT "${debian_dir}/lintian-overrides" CONTENT "${lintian_overrides}" @ONLY)
install(FILES "${debian_dir}/lintian-overrides" RENAME fastastub
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" COMPONENT DebianDocs EXCLUDE_FROM_ALL)
