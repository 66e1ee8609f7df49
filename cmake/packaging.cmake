# SPDX-License-Identifier: MIT
# The packages CPack makes, each for one kind of user, with a SHA-256
# checksum file beside it:
#   DEB  the release build for Debian and Ubuntu: /usr/bin/fastastub, the
#        manual page compressed, Debian's copyright and changelog files, and
#        the CMake package;
#   TGZ  the static build, for any Linux: bin/, the manual page, LICENSE and
#        README.md;
#   ZIP  the Windows program: fastastub.exe, LICENSE and README.md;
#   RPM  the release build for Fedora and RHEL (packaging_rpm.cmake).
# Each package takes the install components listed for it in
# packaging_generator.cmake.in. Files that only a package needs are installed
# EXCLUDE_FROM_ALL, so a plain install still holds just bin/, the manual page
# and the CMake package.

include(GNUInstallDirs)

# The release date in seconds since 1970, for the time stamps in the
# packages: the date of the newest Debian changelog entry, the one place the
# project writes it down (as dpkg-buildpackage would take it).
function(_fastastub_release_epoch out_var)
    set(changelog "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/debian/changelog.in")
    # Every build's packages take the date, so every build reconfigures when
    # the changelog changes, not only the Debian one.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${changelog}")
    # As UTF-8: read as bytes, file(STRINGS) would end the line at the first
    # letter outside ASCII in a maintainer's name, and the date with it.
    file(STRINGS "${changelog}" trailer REGEX "^ -- " LIMIT_COUNT 1 ENCODING UTF-8)
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    if(NOT trailer MATCHES [[, ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([-+])([0-9][0-9])([0-9][0-9])$]])
        message(FATAL_ERROR "${changelog}: no date in its newest entry")
    endif()
    set(day ${CMAKE_MATCH_1})
    list(FIND months ${CMAKE_MATCH_2} month)
    if(month EQUAL -1)
        message(FATAL_ERROR "${changelog}: '${CMAKE_MATCH_2}' in its newest entry is no month")
    endif()
    set(year ${CMAKE_MATCH_3})
    math(EXPR seconds "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
    math(EXPR offset "${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60")
    if(CMAKE_MATCH_7 STREQUAL "-")
        math(EXPR offset "-${offset}")
    endif()
    # Days since 1970-01-01 in the proleptic Gregorian calendar, counted from
    # March so that a leap day ends the year (H. Hinnant's days_from_civil).
    if(month LESS 2)
        math(EXPR year "${year} - 1")
    endif()
    math(EXPR days "${year} * 365 + ${year} / 4 - ${year} / 100 + ${year} / 400 + (153 * ((${month} + 10) % 12) + 2) / 5 + ${day} - 1 - 719468")
    math(EXPR epoch "${days} * 86400 + ${seconds} - ${offset}")
    set(${out_var} ${epoch} PARENT_SCOPE)
endfunction()

set(CPACK_PACKAGE_NAME fastastub)
set(CPACK_PACKAGE_VENDOR "the fastastub authors")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stand-in sequence tool for testing programs that launch tools")
set(CPACK_PACKAGE_DESCRIPTION
    "fastastub takes two arguments, ignores the first, writes one fixed protein\n"
    "record in FASTA format to the file named by the second, then prints a\n"
    "progress report of one hundred lines and exits 0. Nothing it writes depends\n"
    "on its input, the time, the locale or the environment, so the tests of a\n"
    "program that launches command-line tools can compare every byte.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/packaging_prebuild.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/packaging_postbuild.cmake")

# One package per generator, made of the components that generator lists.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(FASTASTUB_ARCHIVE_NAME "fastastub-${PROJECT_VERSION}")
if(WIN32)
    string(APPEND FASTASTUB_ARCHIVE_NAME "-windows")
else()
    string(TOLOWER "-${CMAKE_SYSTEM_NAME}" system)
    string(APPEND FASTASTUB_ARCHIVE_NAME "${system}")
endif()
string(TOLOWER "-${CMAKE_SYSTEM_PROCESSOR}" processor)
string(APPEND FASTASTUB_ARCHIVE_NAME "${processor}")
if(NOT WIN32 AND NOT FASTASTUB_STATIC)
    # The portable archive is the static one; any other must not pass for it.
    string(APPEND FASTASTUB_ARCHIVE_NAME "-dynamic")
endif()
_fastastub_release_epoch(FASTASTUB_RELEASE_EPOCH)
configure_file("${CMAKE_CURRENT_LIST_DIR}/packaging_generator.cmake.in"
    "${PROJECT_BINARY_DIR}/CPackGenerator.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/CPackGenerator.cmake")

if(WIN32)
    set(CPACK_GENERATOR ZIP)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT FASTASTUB_STATIC)
    set(CPACK_GENERATOR DEB)
else()
    set(CPACK_GENERATOR TGZ)
endif()

# The archives: the program and the two files a user reads first, at the top.
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/README.md"
    DESTINATION . COMPONENT ArchiveDocs EXCLUDE_FROM_ALL)
if(WIN32)
    install(TARGETS fastastub RUNTIME DESTINATION . COMPONENT WindowsProgram EXCLUDE_FROM_ALL)
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    include("${CMAKE_CURRENT_LIST_DIR}/packaging_debian.cmake")
    include("${CMAKE_CURRENT_LIST_DIR}/packaging_rpm.cmake")
endif()

include(CPack)
