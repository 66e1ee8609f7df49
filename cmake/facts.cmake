# SPDX-License-Identifier: MIT
# Writes facts.json in the build folder: what scripts and CI need to know of
# this build, read with jq, so that none of them reads CMake's own files or
# names a CPU.
#   version, date   the project version and the release date (seconds since
#                   1970, from the Debian changelog, whatever the caller's
#                   SOURCE_DATE_EPOCH; null where the build has none)
#   summary         the one-line description of the packages
#   target          the build's row of cmake/targets.json (null where the
#                   table has no row for it)
#   libc, static    the C library the tool is linked with, and whether fully
#   packages        the files the package step makes, [{generator, file}];
#                   packaging_postbuild.cmake checks that it made those

# TEXT as a JSON string.
function(_fastastub_json_string out_var text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(REPLACE "\n" "\\n" text "${text}")
    string(REPLACE "\t" "\\t" text "${text}")
    set(${out_var} "\"${text}\"" PARENT_SCOPE)
endfunction()

if(FASTASTUB_LIBC STREQUAL "musl")
    set(libc musl)
else()
    set(libc "${FASTASTUB_TARGET_LIBC}")
endif()

set(facts "{}")
foreach(field IN ITEMS version summary libc)
    set(value null)
    if(field STREQUAL "version")
        _fastastub_json_string(value "${PROJECT_VERSION}")
    elseif(field STREQUAL "summary")
        _fastastub_json_string(value "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
    elseif(libc)
        _fastastub_json_string(value "${libc}")
    endif()
    string(JSON facts SET "${facts}" ${field} "${value}")
endforeach()
if(FASTASTUB_RELEASE_DATE STREQUAL "")
    string(JSON facts SET "${facts}" date null)
else()
    string(JSON facts SET "${facts}" date "${FASTASTUB_RELEASE_DATE}")
endif()
# A WebAssembly module has no loader to ask for a C library: it holds its
# own, as a static program does.
if(FASTASTUB_STATIC OR CMAKE_SYSTEM_NAME STREQUAL "WASI")
    string(JSON facts SET "${facts}" static true)
else()
    string(JSON facts SET "${facts}" static false)
endif()
if(FASTASTUB_TARGET_ROW)
    string(JSON facts SET "${facts}" target "${FASTASTUB_TARGET_ROW}")
else()
    string(JSON facts SET "${facts}" target null)
endif()
string(JSON facts SET "${facts}" packages "[]")
set(index 0)
foreach(generator file IN ZIP_LISTS FASTASTUB_PACKAGE_GENERATORS FASTASTUB_PACKAGE_FILES)
    _fastastub_json_string(generator "${generator}")
    _fastastub_json_string(file "${file}")
    string(JSON facts SET "${facts}" packages ${index} "{\"generator\": ${generator}, \"file\": ${file}}")
    math(EXPR index "${index} + 1")
endforeach()

set(FASTASTUB_FACTS_FILE "${PROJECT_BINARY_DIR}/facts.json")
# Written only when it changes, so that nothing that reads it runs again for
# nothing.
file(CONFIGURE OUTPUT "${FASTASTUB_FACTS_FILE}" CONTENT "@facts@\n" @ONLY)
