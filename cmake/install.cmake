# SPDX-License-Identifier: MIT
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The CMake package names a program, not a library, so it lives in the
# folder that is the same for every CPU: find_package searches a multiarch
# libdir (lib/x86_64-linux-gnu, as Debian's builds set) only in a project
# that enables a language, and a host that only runs the tool enables none.
set(FASTASTUB_PACKAGE_DIR "${CMAKE_INSTALL_DATADIR}/cmake/FastaStub")

# Components let each package pick what it holds (cmake/packaging.cmake); a
# plain install takes all three.
install(TARGETS fastastub EXPORT FastaStubTargets
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime)

install(FILES "${PROJECT_SOURCE_DIR}/src/fastastub.1"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT Manual)

install(EXPORT FastaStubTargets
    NAMESPACE FastaStub::
    DESTINATION "${FASTASTUB_PACKAGE_DIR}" COMPONENT Development)

configure_package_config_file(
    "${CMAKE_CURRENT_LIST_DIR}/FastaStubConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/FastaStubConfig.cmake"
    INSTALL_DESTINATION "${FASTASTUB_PACKAGE_DIR}")

# A host only runs the tool, so a 32-bit host may use a 64-bit build of it.
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/FastaStubConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion
    ARCH_INDEPENDENT)

# The package, and the record the tool writes (LF line ends), which the
# package names FastaStub_RECORD for the tests of a project that launches it.
install(FILES
    "${PROJECT_BINARY_DIR}/FastaStubConfig.cmake"
    "${PROJECT_BINARY_DIR}/FastaStubConfigVersion.cmake"
    "${PROJECT_SOURCE_DIR}/tests/expected/record.fa"
    DESTINATION "${FASTASTUB_PACKAGE_DIR}" COMPONENT Development)
