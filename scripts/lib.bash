# SPDX-License-Identifier: MIT
# The one shell library of the makers under packaging/ and the checks under
# tests/, sourced from the top of the source tree: how they fail and mark
# their steps, and what they take from CMakePresets.json and from the facts
# file that each build writes (build/<preset>/facts.json, cmake/facts.cmake),
# read one way, with jq. Each reader sets variables of the script that
# sources it and stops it with fail() when what it reads is not there.

# usage: fail MESSAGE... : names the script and the fault on standard error,
# and ends the script with status 1.
fail() { printf '%s: %s\n' "$0" "$*" >&2; exit 1; }

# usage: step WHAT... : a header in the log, so that it shows where the time
# goes.
step() { printf '\n--- %s\n' "$*"; }

# Sets presets to the package presets of CMakePresets.json.
read_package_presets() {
    mapfile -t presets < <(cmake --list-presets=package | sed -n 's/^  "\(.*\)".*$/\1/p')
    [ "${#presets[@]}" -gt 0 ] || fail "cmake --list-presets=package names no preset"
}

# usage: facts PRESET JQ_FILTER : the filter's answer on PRESET's facts file,
# raw.
facts() {
    [ -f "build/$1/facts.json" ] || fail "build/$1/facts.json is not there: configure the $1 preset first"
    jq -r "$2" "build/$1/facts.json"
}

# Sets version, summary and epoch (the release date, in seconds since 1970)
# to the native portable build's, which every package shares.
read_release_facts() {
    version=$(facts portable .version)
    summary=$(facts portable .summary)
    epoch=$(facts portable '.date // empty')
    if [ -z "$version" ] || [ -z "$summary" ] || [ -z "$epoch" ]; then
        fail "build/portable/facts.json gives no version, summary or release date"
    fi
}

# usage: read_packages PRESET [GENERATOR] : sets packages to the names of
# the files that PRESET's package workflow made with GENERATOR (with every
# generator, when none is given), as its facts file names them; each must be
# there.
read_packages() {
    local name
    mapfile -t packages < <(facts "$1" ".packages[] | select(\"${2:-}\" == \"\" or .generator == \"${2:-}\") | .file")
    [ "${#packages[@]}" -gt 0 ] || fail "build/$1 makes no package${2:+ with $2}"
    for name in "${packages[@]}"; do
        [ -f "build/$1/$name" ] || fail "build/$1/$name is not there: run cmake --workflow --preset $1 first"
    done
}
