# SPDX-License-Identifier: MIT
# Sourced by scripts/release and the checks under .ci/, from the top of the
# source tree: what they take from CMakePresets.json and from the build
# folders, read one way. Each function sets variables of the script that
# sources it and stops it with that script's own fail() when what it reads
# is not there.

# Sets presets to the package presets of CMakePresets.json.
read_package_presets() {
    mapfile -t presets < <(cmake --list-presets=package | sed -n 's/^  "\(.*\)".*$/\1/p')
    [ "${#presets[@]}" -gt 0 ] || fail "cmake --list-presets=package names no preset"
}

# Sets version, summary and epoch (the release date, in seconds since 1970)
# to the release build's, which every package shares.
read_release_facts() {
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
    summary=$(sed -n 's/^set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "\(.*\)")$/\1/p' build/release/CPackConfig.cmake)
    epoch=$(sed -n 's/^ *set(ENV{SOURCE_DATE_EPOCH} "\([0-9]*\)")$/\1/p' build/release/CPackGenerator.cmake)
    if [ -z "$version" ] || [ -z "$summary" ] || [ -z "$epoch" ]; then
        fail "could not read the version, summary or release date from build/release"
    fi
}

# usage: read_packages PRESET [GENERATOR] : sets packages to the names of
# the files that PRESET's package workflow made with GENERATOR (with every
# generator, when none is given), from the lists cpack writes,
# build/PRESET/packages-GENERATOR.txt.
read_packages() {
    local list
    packages=()
    for list in build/"$1"/packages-${2:-*}.txt; do
        if [ -f "$list" ]; then mapfile -t -O "${#packages[@]}" packages <"$list"; fi
    done
    [ "${#packages[@]}" -gt 0 ] ||
        fail "build/$1 lists no package${2:+ made with $2}: run cmake --workflow --preset $1 first"
}
