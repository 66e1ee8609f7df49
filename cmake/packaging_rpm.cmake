# SPDX-License-Identifier: MIT
# The RPM, for Fedora, RHEL and the like, made by rpmbuild (Debian's rpm will
# do): the release build, /usr/bin/fastastub, its manual page (compressed,
# packaging_prebuild.cmake), the CMake package (in /usr/share/cmake, where
# Fedora keeps those that hold no binary, as every install does), and
# LICENSE where those systems keep licences, marked %license. It holds the
# static program of the portable build, as the .deb does, so that rpm's
# automatic dependencies ask for no glibc: it installs on RHEL 8 and Rocky 8
# as on Fedora, and where the rpm database lists no glibc at all (Debian, a
# container), without --nodeps. rpmlint's findings on a static program are
# filtered, with the reason, in tests/package/rpmlint.toml.
# rpmbuild takes the release date for the build time (SOURCE_DATE_EPOCH, set
# in packaging_generator.cmake.in), and every file's time is that date
# (packaging_prebuild.cmake), so the same sources give the same bytes in any
# folder.

set(CPACK_RPM_COMPONENT_INSTALL ON)
set(CPACK_RPM_PACKAGE_NAME fastastub)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Development/Tools")
# rpm's summaries start with a capital.
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 0 1 rpm_initial)
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 1 -1 rpm_rest)
string(TOUPPER "${rpm_initial}" rpm_initial)
set(CPACK_RPM_PACKAGE_SUMMARY "${rpm_initial}${rpm_rest}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# rpm's name for the CPU, from the table, or else uname -m's.
set(CPACK_RPM_PACKAGE_ARCHITECTURE "${FASTASTUB_TARGET_RPM}")
if(NOT CPACK_RPM_PACKAGE_ARCHITECTURE)
    set(CPACK_RPM_PACKAGE_ARCHITECTURE "${FASTASTUB_CPU}")
endif()
set(CPACK_RPM_FILE_NAME
    "fastastub-${PROJECT_VERSION}-${CPACK_RPM_PACKAGE_RELEASE}.${CPACK_RPM_PACKAGE_ARCHITECTURE}.rpm")
set(CPACK_RPM_COMPRESSION_TYPE xz)

# The folders the package puts files in belong to the system's own packages.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    "/usr/share/man" "/usr/share/man/man1" "/usr/share/licenses" "/usr/share/cmake")
# Installed where its %files say; of the generators used, only RPM reads this.
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGING_INSTALL_PREFIX /usr)
set(rpm_license_dir "${CMAKE_INSTALL_DATAROOTDIR}/licenses/fastastub")
set(CPACK_RPM_USER_FILELIST "%license ${CPACK_RPM_PACKAGING_INSTALL_PREFIX}/${rpm_license_dir}/LICENSE")
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE"
    DESTINATION "${rpm_license_dir}" COMPONENT RpmDocs EXCLUDE_FROM_ALL)
# None of rpmbuild's usual steps after the install: cpack has stripped the
# program with the cross toolchain's strip, which the host's brp-strip is
# not, and its brp-compress would rename the manual page after CPack has
# listed it (the page is compressed before, with the Debian package's). No build-id
# links, which would claim /usr/lib/.build-id; a fixed build host; the
# Debian package's maintainer.
string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
    "%define __os_install_post %{nil}"
    "%define packager ${CPACK_DEBIAN_PACKAGE_MAINTAINER}"
    "%define _build_id_links none"
    "%define _buildhost reproducible"
    "%define use_source_date_epoch_as_buildtime 1")
