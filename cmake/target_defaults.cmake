# SPDX-License-Identifier: MIT
# Build settings shared by the tool and its test driver. They go on the
# targets named, never on the directory, so a host project that adds our
# source tree keeps its own flags.
function(fastastub_target_defaults target)
    target_compile_features(${target} PRIVATE cxx_std_17)
    set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
    target_compile_options(${target} PRIVATE
        $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow>
        $<$<CXX_COMPILER_ID:MSVC>:/W4 /permissive- /utf-8>)
    # fopen and _wfopen are the standard calls; MSVC's _s variants are not.
    target_compile_definitions(${target} PRIVATE $<$<CXX_COMPILER_ID:MSVC>:_CRT_SECURE_NO_WARNINGS>)
    # A standalone .exe: the GCC and C++ run-times, and with a mingw-w64
    # built for POSIX threads the winpthread library that its C++ library
    # needs, are linked in, so that it starts with no compiler DLL beside it,
    # whatever the toolchain's defaults. Windows' own DLLs stay DLLs.
    if(MINGW)
        target_link_options(${target} PRIVATE -static)
    endif()
    if(FASTASTUB_SANITIZERS)
        target_compile_options(${target} PRIVATE
            -fsanitize=${FASTASTUB_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=${FASTASTUB_SANITIZERS})
    endif()
    # The tidy preset sets CMAKE_CXX_CLANG_TIDY; a change of checks must run
    # them again, as a change of code does.
    if(CMAKE_CXX_CLANG_TIDY)
        get_target_property(sources ${target} SOURCES)
        set_property(SOURCE ${sources} TARGET_DIRECTORY ${target}
            APPEND PROPERTY OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/.clang-tidy" "${PROJECT_SOURCE_DIR}/tests/.clang-tidy")
    endif()
endfunction()
