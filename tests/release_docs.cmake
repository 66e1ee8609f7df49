# SPDX-License-Identifier: MIT
# Checks that what the documents say of the release is this build's: every
# version number (X.Y.Z) in the README, CONTRIBUTING, the Containerfile and
# the Snakemake example is the project version, and find_package asks for its
# major version; the manual page's .Dd is the release date; the newest
# release's section of CHANGELOG.md is the version and the release date. The version and the
# date are the build's (its facts.json: CMakeLists.txt and the Debian
# changelog, whatever the caller's SOURCE_DATE_EPOCH), so bumping those
# without the documents fails every build's tests, and with
# them the release.
#
# cmake -DFACTS=build/<preset>/facts.json -DSOURCE_DIR=<top of the tree> -P release_docs.cmake

file(READ "${FACTS}" facts)
string(JSON version GET "${facts}" version)
string(JSON date GET "${facts}" date)
if(date STREQUAL "null")
    # CMake gives a JSON null as the text "null".
    message("skip: this build has no release date (its facts.json says null)")
    return()
endif()
string(REGEX MATCH "^[0-9]+" major "${version}")

set(faults "")

foreach(document README.md CONTRIBUTING.md Containerfile examples/snakemake/Snakefile)
    file(STRINGS "${SOURCE_DIR}/${document}" lines ENCODING UTF-8)
    set(number 0)
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        string(REGEX MATCHALL "[0-9]+\\.[0-9]+\\.[0-9]+" found "${line}")
        foreach(stated IN LISTS found)
            if(NOT stated STREQUAL version)
                list(APPEND faults "${document}:${number}: says ${stated}, not ${version}")
            endif()
        endforeach()
        if(line MATCHES "find_package\\(FastaStub ([0-9]+)" AND NOT CMAKE_MATCH_1 STREQUAL major)
            list(APPEND faults "${document}:${number}: asks for FastaStub ${CMAKE_MATCH_1}, not ${major}")
        endif()
    endforeach()
endforeach()

# string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set.
set(ENV{SOURCE_DATE_EPOCH} "${date}")
string(TIMESTAMP month "%B" UTC)
string(TIMESTAMP day "%d" UTC)
string(TIMESTAMP year "%Y" UTC)
string(TIMESTAMP iso "%Y-%m-%d" UTC)
string(REGEX REPLACE "^0" "" day "${day}")

file(STRINGS "${SOURCE_DIR}/src/fastastub.1" dd REGEX "^\\.Dd " LIMIT_COUNT 1)
if(NOT dd STREQUAL ".Dd ${month} ${day}, ${year}")
    list(APPEND faults "src/fastastub.1: '${dd}', not '.Dd ${month} ${day}, ${year}'")
endif()

# An Unreleased section on top gathers the changes since; the newest
# release's section is the one below it.
file(STRINGS "${SOURCE_DIR}/CHANGELOG.md" sections REGEX "^## " ENCODING UTF-8)
list(FILTER sections EXCLUDE REGEX "^## Unreleased$")
list(GET sections 0 newest)
if(NOT newest STREQUAL "## ${version} - ${iso}")
    list(APPEND faults "CHANGELOG.md: its newest section is '${newest}', not '## ${version} - ${iso}'")
endif()

if(faults)
    list(JOIN faults "\n  " faults)
    message(FATAL_ERROR "The documents are behind the release (version ${version}, "
        "released ${iso}):\n  ${faults}")
endif()
message(STATUS "The documents state version ${version} and the release date ${iso}")
