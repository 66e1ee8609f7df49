# SPDX-License-Identifier: MIT
# The README's examples are the files under examples/ that the tests run, as
# they stand: each block that follows an `<!-- example: PATH -->` line must
# be PATH's text, and every example file must be shown so or linked by its
# path, `[...](PATH)`, a link that must lead to a file. Run as
# cmake -DSOURCE_DIR=... -P readme_examples.cmake.
cmake_minimum_required(VERSION 3.25)
file(READ "${SOURCE_DIR}/README.md" readme)
# The examples are the tracked files: what running them in place leaves
# (.gitignore) is not one. A tree out of git (the source archive) holds no
# other.
find_program(FASTASTUB_GIT git)
set(listed 1)
if(FASTASTUB_GIT AND EXISTS "${SOURCE_DIR}/.git")
    execute_process(COMMAND "${FASTASTUB_GIT}" -c core.quotePath=false ls-files -- examples
        WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE listed OUTPUT_VARIABLE examples ERROR_QUIET
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\n" ";" examples "${examples}")
endif()
if(NOT listed EQUAL 0)
    file(GLOB_RECURSE examples RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/examples/*")
endif()
list(FILTER examples EXCLUDE REGEX "\\.fa$")   # the expected record, shown above it
string(REGEX MATCHALL "<!-- example: [^ ]+ -->" markers "${readme}")
set(shown "")
foreach(marker IN LISTS markers)
    string(REGEX REPLACE "^<!-- example: ([^ ]+) -->$" "\\1" path "${marker}")
    list(APPEND shown "${path}")
    if(NOT EXISTS "${SOURCE_DIR}/${path}")
        message(FATAL_ERROR "README.md shows ${path}, which is not there")
    endif()
    file(READ "${SOURCE_DIR}/${path}" text)
    string(FIND "${readme}" "${marker}\n```" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "README.md's '${marker}' is not followed by a fenced block")
    endif()
    string(SUBSTRING "${readme}" ${at} -1 rest)
    string(REGEX REPLACE "^[^\n]*\n```[a-z]*\n" "" rest "${rest}")
    string(LENGTH "${text}" length)
    string(SUBSTRING "${rest}" 0 ${length} block)
    string(SUBSTRING "${rest}" ${length} 4 after)
    if(NOT block STREQUAL text OR NOT after STREQUAL "```\n")
        message(FATAL_ERROR "README.md's block after '${marker}' is not ${path} as it stands")
    endif()
endforeach()
string(REGEX MATCHALL "\\]\\(examples/[^) \n]+\\)" links "${readme}")
# A bracket would hold the list's separators together.
string(REPLACE "](" "" links "${links}")
set(linked "")
foreach(link IN LISTS links)
    string(REGEX REPLACE "\\)$" "" path "${link}")
    list(APPEND linked "${path}")
    if(NOT EXISTS "${SOURCE_DIR}/${path}" OR IS_DIRECTORY "${SOURCE_DIR}/${path}")
        message(FATAL_ERROR "README.md links ${path}, which is not a file there")
    endif()
endforeach()
foreach(path IN LISTS examples)
    if(NOT path IN_LIST shown AND NOT path IN_LIST linked)
        message(FATAL_ERROR "README.md neither shows nor links ${path}")
    endif()
endforeach()
list(LENGTH shown shown_count)
list(REMOVE_DUPLICATES linked)
list(LENGTH linked linked_count)
message(STATUS "README.md shows ${shown_count} examples as they stand and links ${linked_count}")
