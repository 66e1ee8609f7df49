# SPDX-License-Identifier: MIT
# Run by cpack after staging a package's files, before packing them
# (CPACK_PRE_BUILD_SCRIPTS).

# install() sets the mode of each file, but the folders it creates get
# whatever the packager's umask leaves; give them the usual one, so that the
# package is the same for everybody.
file(CHMOD_RECURSE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# In the Debian package, the programs lose the compiler's identification
# section, as dh_strip does for Debian's own packages; CPack's strip keeps it
# and lintian reports it (binary-has-unneeded-section).
if(CPACK_GENERATOR STREQUAL "DEB")
    # Debian's policy: manual pages and changelogs compressed, gzip -9n so
    # that no name or time stamp goes in.
    file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
    find_program(gzip gzip REQUIRED)
    set(compressible ${staged})
    list(FILTER compressible INCLUDE REGEX "/usr/share/(man/man1/[^/]+\\.1|doc/fastastub/changelog)$")
    foreach(file IN LISTS compressible)
        execute_process(COMMAND "${gzip}" -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()

    set(programs ${staged})
    list(FILTER programs INCLUDE REGEX "/usr/bin/[^/]+$")
    foreach(program IN LISTS programs)
        execute_process(COMMAND "${CPACK_OBJCOPY_EXECUTABLE}" --remove-section=.comment "${program}"
            COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
endif()
