# SPDX-License-Identifier: MIT
# Run by cpack after staging a package's files, before packing them
# (CPACK_PRE_BUILD_SCRIPTS).

# install() sets the mode of each file, but the folders it creates get
# whatever the packager's umask leaves; give them the usual one, so that the
# package is the same for everybody.
file(CHMOD_RECURSE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
    # Debian's policy, and Fedora's (rpmlint: manpage-not-compressed): manual
    # pages and changelogs compressed, gzip -9n so that no name or time
    # stamp goes in. CPack lists the RPM's files after this script, so the
    # list names the compressed page.
    file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
    find_program(gzip gzip REQUIRED)
    set(compressible ${staged})
    list(FILTER compressible INCLUDE REGEX "/usr/share/(man/man1/[^/]+\\.1|doc/fastastub/changelog)$")
    foreach(file IN LISTS compressible)
        execute_process(COMMAND "${gzip}" -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
    set(programs ${staged})
    list(FILTER programs INCLUDE REGEX "/usr/bin/[^/]+$")

    # No Depends: the program is the portable build's, static, with no
    # library or loader to ask of the system, so that the package installs
    # on any Debian or Ubuntu of its CPU. One that needs either would run
    # without the package saying so: that stops the packing.
    foreach(program IN LISTS programs)
        execute_process(COMMAND "${CPACK_OBJDUMP_EXECUTABLE}" --private-headers "${program}"
            OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
        if(headers MATCHES "\n +(INTERP|NEEDED) ")
            message(FATAL_ERROR "${program} needs a loader or shared libraries; the Debian package "
                "and the RPM hold the static program of the portable build only")
        endif()
    endforeach()
endif()

# rpmbuild lowers to the release date only the file times that are later,
# so an older file (a checkout's LICENSE) would keep its own and the RPM
# would differ from another checkout's: every staged file and folder takes
# the release date itself (SOURCE_DATE_EPOCH, set in the generator's config).
if(CPACK_GENERATOR STREQUAL "RPM")
    file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
    execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${staged} COMMAND_ERROR_IS_FATAL ANY)
endif()
