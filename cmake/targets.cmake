# SPDX-License-Identifier: MIT
# Reads the row of one target from cmake/targets.json, where every target is
# described once, into FASTASTUB_TARGET_<FIELD> variables of the caller:
# NAME, SYSTEM, TRIPLE, CPU, DEB, RPM, OCI, EMULATOR, EMULATOR_ROOT, LIBC,
# PORTABLE_LIBC and APT (a list), each empty where the row has null or lacks
# it, and FASTASTUB_TARGET_ROW, the row as JSON (which facts.json carries,
# with the fields only the makers read: npm, wheel, busybox). The toolchain
# files read it before the project starts, and cmake/packaging.cmake after.
#
#   fastastub_read_target(NAME <name>)      the row of that name; an error
#                                           where there is none
#   fastastub_read_target(TRIPLE <triple>)  the row of that GNU triple; all
#                                           empty where there is none
#   fastastub_find_target()                 this build's row: the one that
#                                           FASTASTUB_TARGET names, or else
#                                           that of the compiler's triple,
#                                           which it sets FASTASTUB_TRIPLE to

set(FASTASTUB_TARGETS_FILE "${CMAKE_CURRENT_LIST_DIR}/targets.json")
set(_fastastub_target_fields NAME SYSTEM TRIPLE CPU DEB RPM OCI EMULATOR EMULATOR_ROOT LIBC PORTABLE_LIBC APT)

function(fastastub_read_target key value)
    file(READ "${FASTASTUB_TARGETS_FILE}" table)
    string(TOLOWER "${key}" key)
    string(JSON count LENGTH "${table}" targets)
    math(EXPR last "${count} - 1")
    set(row "")
    foreach(index RANGE ${last})
        string(JSON candidate GET "${table}" targets ${index})
        string(JSON found GET "${candidate}" ${key})
        if(found STREQUAL value)
            set(row "${candidate}")
            break()
        endif()
    endforeach()
    if(NOT row AND key STREQUAL "name")
        message(FATAL_ERROR "FASTASTUB_TARGET is '${value}', which no row of ${FASTASTUB_TARGETS_FILE} names")
    endif()
    set(FASTASTUB_TARGET_ROW "${row}" PARENT_SCOPE)
    foreach(field IN LISTS _fastastub_target_fields)
        set(values "")
        string(TOLOWER "${field}" name)
        if(row)
            string(JSON type ERROR_VARIABLE absent TYPE "${row}" ${name})
        else()
            set(type NULL)
        endif()
        if(type STREQUAL "ARRAY")
            string(JSON length LENGTH "${row}" ${name})
            math(EXPR length "${length} - 1")
            foreach(item RANGE ${length})
                string(JSON item GET "${row}" ${name} ${item})
                list(APPEND values "${item}")
            endforeach()
        elseif(NOT type STREQUAL "NULL" AND NOT absent)
            string(JSON values GET "${row}" ${name})
        endif()
        set(FASTASTUB_TARGET_${field} "${values}" PARENT_SCOPE)
    endforeach()
endfunction()

# The compiler's GNU triple: the multiarch folder that CMake found its
# libraries in (Linux, whichever compiler), or else the target it was given
# (clang --target), or else what it says it builds for (gcc -dumpmachine:
# mingw-w64, which has no multiarch folder). Empty for a compiler with no
# such name (MSVC).
function(_fastastub_compiler_triple out_var)
    set(triple "${CMAKE_LIBRARY_ARCHITECTURE}")
    if(NOT triple)
        set(triple "${CMAKE_CXX_COMPILER_TARGET}")
    endif()
    if(NOT triple AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
        execute_process(COMMAND "${CMAKE_CXX_COMPILER}" ${CMAKE_CXX_COMPILER_ARG1} -dumpmachine
            OUTPUT_VARIABLE triple OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    set(${out_var} "${triple}" PARENT_SCOPE)
endfunction()

# A compiler that no row has (macOS, FreeBSD, a new CPU) still configures,
# builds and tests; only its packing fails, saying why
# (packaging_generator.cmake.in).
macro(fastastub_find_target)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${FASTASTUB_TARGETS_FILE}")
    _fastastub_compiler_triple(FASTASTUB_TRIPLE)
    if(FASTASTUB_TARGET)
        fastastub_read_target(NAME "${FASTASTUB_TARGET}")
    else()
        fastastub_read_target(TRIPLE "${FASTASTUB_TRIPLE}")
        # Said only where there is packing to fail, not to a host.
        if(NOT FASTASTUB_TARGET_ROW AND FASTASTUB_INSTALL AND PROJECT_IS_TOP_LEVEL)
            message(STATUS "No row of ${FASTASTUB_TARGETS_FILE} has this compiler's triple, "
                "'${FASTASTUB_TRIPLE}': the tool builds and tests, but does not pack")
        endif()
    endif()
endmacro()
