# SPDX-License-Identifier: MIT
# The packages CPack makes, each for one kind of user, with a SHA-256
# checksum file beside it. A Linux build makes them all from the one static
# program of the portable build, so that every package launches at its cost
# and installs on any Linux of its CPU, with no C library to depend on:
#   TGZ  for any Linux: bin/, the manual page, LICENSE and README.md;
#   DEB  for Debian and Ubuntu: /usr/bin/fastastub, the manual page
#        compressed, Debian's copyright and changelog files, and the CMake
#        package;
#   RPM  for Fedora and RHEL (packaging_rpm.cmake);
#   ZIP  the Windows program: fastastub.exe, LICENSE and README.md.
# A dynamic Linux build packs nothing: linked with the system's C library,
# it is what a distribution builds for itself, from the source archive.
# Each package takes the install components listed for it in
# packaging_generator.cmake.in. Files that only a package needs are installed
# EXCLUDE_FROM_ALL, so a plain install still holds just bin/, the manual page
# and the CMake package.

include(GNUInstallDirs)

# The release date in seconds since 1970: the date of the newest Debian
# changelog entry, the one place the project writes it down, as
# dpkg-parsechangelog reads it. It is what the documents must state
# (facts.json's date, tests/release_docs.cmake), whoever builds. The time
# stamps in every package are the caller's SOURCE_DATE_EPOCH when it is set,
# as in every reproducible build (a distribution sets its own changelog's),
# or else that date. Every build's packages take it, so every build
# reconfigures when the changelog changes, not only the Debian one. Where
# neither is to be had, a build still configures, and only its packing
# fails, saying why.
set(FASTASTUB_CHANGELOG "${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${FASTASTUB_CHANGELOG}")
find_program(FASTASTUB_DPKG_PARSECHANGELOG dpkg-parsechangelog
    DOC "Debian's dpkg-parsechangelog (dpkg-dev), which reads the release date from the changelog")
set(FASTASTUB_RELEASE_DATE "")
if(FASTASTUB_DPKG_PARSECHANGELOG)
    execute_process(COMMAND "${FASTASTUB_DPKG_PARSECHANGELOG}" -l "${FASTASTUB_CHANGELOG}" -S Timestamp
        OUTPUT_VARIABLE FASTASTUB_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
set(FASTASTUB_RELEASE_EPOCH "${FASTASTUB_RELEASE_DATE}")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(FASTASTUB_RELEASE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
endif()
if(NOT FASTASTUB_RELEASE_EPOCH MATCHES "^([0-9]+)?$")
    message(FATAL_ERROR "The packages' date '${FASTASTUB_RELEASE_EPOCH}' is not a count of seconds since 1970")
endif()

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
# The program is packed as it was built and tested: the build strips it
# (tool_settings.cmake).
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/packaging_prebuild.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/packaging_postbuild.cmake")

# One package per generator, made of the components that generator lists.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# The CPU in file names: uname -m's name, from the table where it has the
# target.
set(FASTASTUB_CPU "${FASTASTUB_TARGET_CPU}")
if(NOT FASTASTUB_CPU)
    string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" FASTASTUB_CPU)
endif()
set(FASTASTUB_ARCHIVE_NAME "fastastub-${PROJECT_VERSION}")
if(WIN32)
    string(APPEND FASTASTUB_ARCHIVE_NAME "-windows")
else()
    string(TOLOWER "-${CMAKE_SYSTEM_NAME}" system)
    string(APPEND FASTASTUB_ARCHIVE_NAME "${system}")
endif()
string(APPEND FASTASTUB_ARCHIVE_NAME "-${FASTASTUB_CPU}")
if(NOT WIN32 AND NOT FASTASTUB_STATIC)
    # The portable archive is the static one; any other must not pass for it.
    string(APPEND FASTASTUB_ARCHIVE_NAME "-dynamic")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/packaging_generator.cmake.in"
    "${PROJECT_BINARY_DIR}/CPackGenerator.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/CPackGenerator.cmake")

# What this build packs, each generator with the one file it makes: the
# portable archive, the Debian package and the RPM for a static Linux build,
# nothing for a dynamic one, the zip for Windows, the module for WASI, and an
# archive elsewhere.
# The package presets name no generator, so that this is the one place.
# (CPack's module resets CPACK_GENERATOR when it writes its source package's
# settings.)
set(FASTASTUB_PACKAGE_GENERATORS "")
set(FASTASTUB_PACKAGE_FILES "")
if(WIN32)
    set(FASTASTUB_PACKAGE_GENERATORS ZIP)
    set(FASTASTUB_PACKAGE_FILES "${FASTASTUB_ARCHIVE_NAME}.zip")
elseif(CMAKE_SYSTEM_NAME STREQUAL "WASI")
    # The module itself, as the release ships it and the npm package
    # fastastub-wasm32-wasi holds it (packaging_wasm.cmake).
    set(FASTASTUB_PACKAGE_GENERATORS External)
    set(FASTASTUB_PACKAGE_FILES "fastastub-${PROJECT_VERSION}-${FASTASTUB_TARGET_NAME}.wasm")
    set(CPACK_FASTASTUB_MODULE "${FASTASTUB_PACKAGE_FILES}")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND FASTASTUB_STATIC)
    set(FASTASTUB_PACKAGE_GENERATORS TGZ DEB RPM)
    # The last two named by packaging_debian.cmake and packaging_rpm.cmake,
    # below.
    set(FASTASTUB_PACKAGE_FILES "${FASTASTUB_ARCHIVE_NAME}.tar.gz")
elseif(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(FASTASTUB_PACKAGE_GENERATORS TGZ)
    set(FASTASTUB_PACKAGE_FILES "${FASTASTUB_ARCHIVE_NAME}.tar.gz")
endif()

# The archives: the program and the two files a user reads first, at the top.
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/README.md"
    DESTINATION . COMPONENT ArchiveDocs EXCLUDE_FROM_ALL)
if(WIN32)
    install(TARGETS fastastub RUNTIME DESTINATION . COMPONENT WindowsProgram EXCLUDE_FROM_ALL)
endif()

if("DEB" IN_LIST FASTASTUB_PACKAGE_GENERATORS)
    include("${CMAKE_CURRENT_LIST_DIR}/packaging_debian.cmake")
    include("${CMAKE_CURRENT_LIST_DIR}/packaging_rpm.cmake")
    list(APPEND FASTASTUB_PACKAGE_FILES "${CPACK_DEBIAN_FILE_NAME}" "${CPACK_RPM_FILE_NAME}")
endif()

set(CPACK_GENERATOR ${FASTASTUB_PACKAGE_GENERATORS})
include("${CMAKE_CURRENT_LIST_DIR}/facts.cmake")
set(CPACK_FASTASTUB_FACTS_FILE "${FASTASTUB_FACTS_FILE}")
# Without a generator there is no package target, rather than one that
# fails; cpack run in the build folder says why, and what packs.
if(FASTASTUB_PACKAGE_GENERATORS)
    include(CPack)
else()
    file(WRITE "${PROJECT_BINARY_DIR}/CPackConfig.cmake"
        "message(FATAL_ERROR \"This build packs nothing: a dynamic Linux program is a distribution's own, "
        "built from the source archive. The packages (the portable archive, the .deb and the RPM) hold "
        "the static program: configure with -DFASTASTUB_STATIC=ON -DFASTASTUB_LIBC=musl, or run "
        "cmake --workflow --preset portable.\")\n")
endif()
