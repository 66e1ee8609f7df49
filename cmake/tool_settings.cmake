# SPDX-License-Identifier: MIT
# How the tool itself is compiled and linked, in every build of it: marks
# that tell which version a binary is, hardening (checked C library calls in
# optimized builds), output that does not depend on the folder or the time of
# the build, only the libraries it uses, its Windows entry point and
# resources, and on request a fully static link, against musl if asked. The
# settings it shares with the test driver are in target_defaults.cmake.
# Everything goes on the target named; nothing here touches the directory.

if(WIN32)
    # The version resource and the manifest are compiled by the resource
    # compiler; this must be enabled at file scope, not in the function.
    enable_language(RC)
endif()

function(fastastub_tool_settings target)
    # Read by the what(1) mark in the source.
    target_compile_definitions(${target} PRIVATE FASTASTUB_VERSION="${PROJECT_VERSION}")

    if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
        _fastastub_reproducible(${target})
    endif()

    if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
        # Debian's usual hardening: checked variants of the C library calls
        # (they need optimization; -U first, as some compilers predefine a
        # level), a stack protector, and relocations all resolved at start,
        # then made read-only. With musl only the stack protector applies:
        # its headers have no checked variants, and a static musl program
        # has nothing to relocate and leaves its relro segment writable.
        target_compile_options(${target} PRIVATE -fstack-protector-strong)
        if(NOT FASTASTUB_LIBC STREQUAL "musl")
            target_compile_options(${target} PRIVATE
                $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
            target_link_options(${target} PRIVATE LINKER:-z,relro,-z,now)
        endif()
        # A stack that is not executable, which not every CPU's toolchain
        # marks by default: on mips64el, Debian's own start files leave the
        # mark out.
        target_link_options(${target} PRIVATE LINKER:-z,noexecstack)
        # The tool uses nothing from the C++ run-time library; linking only
        # what is referenced keeps libstdc++ and its start-up work out of
        # every run.
        target_link_options(${target} PRIVATE LINKER:--as-needed)
    endif()

    # On a 32-bit glibc system (armhf) fopen without large-file support
    # refuses an existing file of 2 GiB or more, which the tool must empty
    # and replace like any other. 64-bit systems and musl always have it.
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SIZEOF_VOID_P EQUAL 4 AND NOT FASTASTUB_LIBC STREQUAL "musl")
        target_compile_definitions(${target} PRIVATE _FILE_OFFSET_BITS=64)
    endif()

    if(FASTASTUB_STATIC)
        if(MSVC)
            set_target_properties(${target} PROPERTIES
                MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
        else()
            target_link_options(${target} PRIVATE -static)
        endif()
    endif()

    if(FASTASTUB_LIBC STREQUAL "musl")
        _fastastub_musl(${target})
    elseif(NOT FASTASTUB_LIBC STREQUAL "default")
        message(FATAL_ERROR "FASTASTUB_LIBC is \"${FASTASTUB_LIBC}\"; it can be default or musl")
    endif()

    if(MINGW)
        # The entry point is wmain, so that arguments arrive as Windows holds
        # them.
        target_link_options(${target} PRIVATE -municode)
    endif()

    if(WIN32)
        _fastastub_windows_resources(${target})
    endif()

    if((CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" OR MINGW) AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
        _fastastub_stripped(${target})
    endif()

    if(CMAKE_SYSTEM_NAME STREQUAL "WASI")
        _fastastub_wasi(${target})
    endif()
endfunction()

# The program comes out of the optimized build as the packages hold it, so
# that the one its tests ran is, byte for byte, the one in every package:
# cpack strips nothing (packaging.cmake). Its symbols go at the link, and
# the compilers' identification (.comment) after it, as dh_strip does for
# Debian's own packages (lintian: binary-has-unneeded-section).
function(_fastastub_stripped target)
    target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
    if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" AND CMAKE_OBJCOPY)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND "${CMAKE_OBJCOPY}" --remove-section=.comment "$<TARGET_FILE:${target}>" VERBATIM)
    endif()
endfunction()

# The WebAssembly module. WASI has no signals: wasi-libc emulates signal()
# in a library of its own, which must be asked for. The tool uses nothing of
# the C++ library, and Debian has none for WASI. Node's WASI, which runs it
# (packaging/npm/wasm/run.js), resolves `..` by text and starts the program
# in `/`: the runner sets the C library's working folder to its own, so the
# module exports it, and chdir's object is linked in, without which the C
# library takes every relative path as relative to `/`. The release's
# module keeps no names, which would be five sixths of it.
function(_fastastub_wasi target)
    target_compile_definitions(${target} PRIVATE _WASI_EMULATED_SIGNAL)
    target_compile_options(${target} PRIVATE -fno-exceptions)
    target_link_options(${target} PRIVATE -nostdlib++ LINKER:--export=__wasilibc_cwd LINKER:-u,chdir
        $<$<NOT:$<CONFIG:Debug>>:-Wl,--strip-all>)
    target_link_libraries(${target} PRIVATE wasi-emulated-signal)
endfunction()

# The tool against musl, linked static. It uses nothing of the C++ run-time
# library, so it is compiled as C++ against musl's own C headers alone, which
# declare their functions for C++, and linked with musl's start files and
# libc.a and without libstdc++, which is built for glibc. The specs file that
# Debian's musl-gcc hands gcc does both (-nostdinc and musl's headers; musl's
# start files and library folder); g++ takes it the same way. -nodefaultlibs
# then leaves out libstdc++ and libm, so that a use of the C++ library fails
# to link instead of bringing in code built for glibc.
function(_fastastub_musl target)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
        message(FATAL_ERROR "FASTASTUB_LIBC=musl needs g++ building for Linux")
    endif()
    if(NOT FASTASTUB_STATIC)
        message(FATAL_ERROR "FASTASTUB_LIBC=musl links the tool static only: set FASTASTUB_STATIC=ON too")
    endif()
    # Debian's folder for musl is the GNU triple with gnu turned into musl,
    # the ABI that musl has only one of dropped: x86_64-linux-musl,
    # arm-linux-musleabihf, mips64el-linux-musl (from mips64el-linux-gnuabi64).
    string(REGEX REPLACE "-gnu(abi64)?" "-musl" musl_triple "${CMAKE_LIBRARY_ARCHITECTURE}")
    find_file(FASTASTUB_MUSL_SPECS musl-gcc.specs
        PATHS "/usr/lib/${musl_triple}"
        NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
        DOC "The specs file of musl-gcc for the target CPU (Debian's musl-dev)")
    if(NOT FASTASTUB_MUSL_SPECS)
        message(FATAL_ERROR
            "FASTASTUB_LIBC=musl: no musl-gcc.specs in /usr/lib/${musl_triple}. On Debian or "
            "Ubuntu, as root: apt-get install musl-dev (it installs for the machine's own CPU; "
            "another CPU's needs that package architecture added to dpkg), or set "
            "FASTASTUB_MUSL_SPECS to the file.")
    endif()
    # Without exceptions, which the tool never throws: on Arm their tables
    # name the unwinder's personality routine, which lives in libgcc_eh,
    # built for glibc.
    target_compile_options(${target} PRIVATE "-specs=${FASTASTUB_MUSL_SPECS}" -fno-exceptions)
    target_link_options(${target} PRIVATE "-specs=${FASTASTUB_MUSL_SPECS}" -nodefaultlibs)
    # As a group: on armhf libgcc's division helpers call musl's raise, and a
    # single pass over libc before libgcc leaves it undefined.
    target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,c,gcc>")
endfunction()

# The same sources built in two folders, at two times, give the same bytes.
function(_fastastub_reproducible target)
    # GCC applies the last matching map and Clang the first, so the maps must
    # never overlap: the usual build folder inside the source tree is covered
    # by the source map alone.
    # Debug builds keep real paths, so that a debugger finds the sources.
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${PROJECT_BINARY_DIR}" NORMALIZE build_inside_source)
    target_compile_options(${target} PRIVATE
        "$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>")
    if(NOT build_inside_source)
        target_compile_options(${target} PRIVATE
            "$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
    endif()
    if(MINGW)
        # GNU ld otherwise writes the link time into the PE header.
        target_link_options(${target} PRIVATE LINKER:--no-insert-timestamp)
    endif()
endfunction()

# A VERSIONINFO resource built from the project version, and an application
# manifest: run as the invoking user, Windows 10/11 behaviour, long paths.
function(_fastastub_windows_resources target)
    set(FASTASTUB_MANIFEST "${PROJECT_SOURCE_DIR}/src/fastastub.exe.manifest")
    configure_file("${PROJECT_SOURCE_DIR}/src/fastastub.rc.in"
        "${CMAKE_CURRENT_BINARY_DIR}/fastastub.rc" @ONLY)
    set_property(SOURCE "${CMAKE_CURRENT_BINARY_DIR}/fastastub.rc" APPEND PROPERTY
        OBJECT_DEPENDS "${FASTASTUB_MANIFEST}")
    # A target of its own, so that the tool's C++ warning flags never reach
    # the resource compiler.
    add_library(${target}_resources OBJECT "${CMAKE_CURRENT_BINARY_DIR}/fastastub.rc")
    target_link_libraries(${target} PRIVATE ${target}_resources)

    # The manifest comes from the resource; MSVC's linker must not add one.
    # (Debian's mingw-w64 links none of its own; the zip's package test checks
    # that the .exe holds exactly one.)
    if(MSVC)
        target_link_options(${target} PRIVATE /MANIFEST:NO)
    endif()
endfunction()
