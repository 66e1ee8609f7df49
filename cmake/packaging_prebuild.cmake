# SPDX-License-Identifier: MIT
# Run by cpack after staging a package's files, before packing them
# (CPACK_PRE_BUILD_SCRIPTS).

# install() sets the mode of each file, but the folders it creates get
# whatever the packager's umask leaves; give them the usual one, so that the
# package is the same for everybody.
file(CHMOD_RECURSE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The Debian package that holds a library, by the name a program asks for.
# Any other library stops the packing: nothing here knows its package.
function(_fastastub_library_package library out_var)
    # The loader's name differs by CPU: the target's row names it.
    if(library STREQUAL "libc.so.6" OR (CPACK_FASTASTUB_LOADER AND library STREQUAL CPACK_FASTASTUB_LOADER))
        set(${out_var} libc6 PARENT_SCOPE)
    elseif(library STREQUAL "libgcc_s.so.1")
        # The unwinder: on armhf the unwind tables of C++ code name their
        # personality routine, which lives there.
        set(${out_var} libgcc-s1 PARENT_SCOPE)
    else()
        message(FATAL_ERROR "A program needs ${library}: name its Debian package "
            "in packaging_prebuild.cmake (or, for the loader, in the row's \"loader\" of "
            "cmake/targets.json), so that Depends lists it.")
    endif()
endfunction()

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

    # The programs lose the compiler's identification section, as dh_strip
    # does for Debian's own packages; CPack's strip keeps it and lintian
    # reports it (binary-has-unneeded-section).
    set(programs ${staged})
    list(FILTER programs INCLUDE REGEX "/usr/bin/[^/]+$")
    foreach(program IN LISTS programs)
        execute_process(COMMAND "${CPACK_OBJCOPY_EXECUTABLE}" --remove-section=.comment "${program}"
            COMMAND_ERROR_IS_FATAL ANY)
    endforeach()

    # Depends: for each library the programs need, its package at the
    # oldest version that has every symbol version they ask of it, which is
    # the newest of those versions, as dpkg-shlibdeps finds it in the
    # package's symbols file. dpkg-shlibdeps reads only programs of the
    # packing machine's CPU, and the shlibs file of a cross library names
    # its own version, newer than needed.
    set(packages "")
    foreach(program IN LISTS programs)
        execute_process(COMMAND "${CPACK_OBJDUMP_EXECUTABLE}" --private-headers "${program}"
            OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
        string(REGEX MATCHALL "\n  NEEDED +[^\n]+" needed "${headers}")
        foreach(library IN LISTS needed)
            string(REGEX REPLACE "^\n  NEEDED +" "" library "${library}")
            _fastastub_library_package("${library}" package)
            list(APPEND packages ${package})
        endforeach()
        string(REGEX MATCHALL "\n  required from [^\n]+:(\n    [^\n]+)+" references "${headers}")
        foreach(reference IN LISTS references)
            string(REGEX MATCH "required from ([^\n]+):" library "${reference}")
            _fastastub_library_package("${CMAKE_MATCH_1}" package)
            string(REGEX MATCHALL " [A-Z]+_[0-9]+(\\.[0-9]+)*" versions "${reference}")
            foreach(version IN LISTS versions)
                string(REGEX REPLACE "^ [A-Z]+_" "" version "${version}")
                if(version VERSION_GREATER "${oldest_${package}}")
                    set(oldest_${package} "${version}")
                endif()
            endforeach()
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES packages)
    list(SORT packages)
    set(depends "")
    foreach(package IN LISTS packages)
        if(oldest_${package})
            string(APPEND package " (>= ${oldest_${package}})")
        endif()
        list(APPEND depends "${package}")
    endforeach()
    list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()

# rpmbuild lowers to the release date only the file times that are later,
# so an older file (a checkout's LICENSE) would keep its own and the RPM
# would differ from another checkout's: every staged file and folder takes
# the release date itself (SOURCE_DATE_EPOCH, set in the generator's config).
if(CPACK_GENERATOR STREQUAL "RPM")
    file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
    execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${staged} COMMAND_ERROR_IS_FATAL ANY)
endif()
