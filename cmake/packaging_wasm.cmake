# SPDX-License-Identifier: MIT
# CPack's External generator runs this for the WASI build, once the Runtime
# component is staged: the package is the module itself, under the name the
# release gives it (CPACK_FASTASTUB_MODULE, from packaging.cmake). CPack
# copies it beside the build's other files and writes its checksum file.
file(GLOB_RECURSE staged "${CPACK_TEMPORARY_DIRECTORY}/*.wasm")
list(LENGTH staged count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "The staged install holds ${count} modules, not one: ${staged}")
endif()
set(module "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_FASTASTUB_MODULE}")
file(COPY_FILE "${staged}" "${module}")
set(CPACK_EXTERNAL_BUILT_PACKAGES "${module}")
