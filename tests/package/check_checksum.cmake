# SPDX-License-Identifier: MIT
# cmake -DPACKAGE=file -P check_checksum.cmake : the package is there, and
# the checksum file cpack wrote beside it names it with its SHA-256, in the
# form sha256sum -c reads.
if(NOT EXISTS "${PACKAGE}")
    message(FATAL_ERROR "${PACKAGE} is not there: run the package step first (cmake --workflow --preset ...)")
endif()
if(NOT EXISTS "${PACKAGE}.sha256")
    message(FATAL_ERROR "${PACKAGE} has no checksum file beside it")
endif()
file(SHA256 "${PACKAGE}" sum)
get_filename_component(name "${PACKAGE}" NAME)
file(READ "${PACKAGE}.sha256" listed)
if(NOT listed STREQUAL "${sum}  ${name}\n")
    message(FATAL_ERROR "${PACKAGE}.sha256 says '${listed}', not '${sum}  ${name}'")
endif()
