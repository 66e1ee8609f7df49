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

# usage: publish_file SOURCE DEST : copies SOURCE to DEST, whole or not at
# all, as a server may be serving DEST's folder meanwhile; a DEST there
# already passes when it holds SOURCE's bytes and fails otherwise, as a
# repository never replaces a published file by other bytes.
publish_file() {
    if [ -e "$2" ]; then
        cmp -s "$1" "$2" || fail "$2 is there already, with other bytes than $1"
    else
        cp "$1" "$2.part" && mv "$2.part" "$2" || fail "could not write $2"
    fi
}

# usage: beside NAME LOG COMMAND... : starts COMMAND in the background, its
# output and errors to the file LOG, for wait_beside, which names it NAME:
# the parts of a check that share no file run side by side, on every core
# and through each other's waits, and each part's log still reads whole.
beside() {
    local name=$1 log=$2
    shift 2
    # A part ends on an interrupt, as it would in the foreground (bash
    # ignores one in what it starts in the background), and the parts it
    # starts beside are its own.
    (trap - INT QUIT; beside_names=() beside_logs=() beside_pids=(); "$@") >"$log" 2>&1 &
    beside_names+=("$name") beside_logs+=("$log") beside_pids+=("$!")
}

# usage: wait_beside : waits for all that beside started, then shows each
# one's log whole, in the order they were started; sets beside_failed to the
# names of those that failed, and returns 1 if any did.
wait_beside() {
    local i statuses=()
    beside_failed=()
    for i in "${!beside_pids[@]}"; do
        statuses[i]=0
        wait "${beside_pids[i]}" || { statuses[i]=$?; beside_failed+=("${beside_names[i]}"); }
    done
    for i in "${!beside_pids[@]}"; do
        if [ "${statuses[i]}" = 0 ]; then
            step "${beside_names[i]}: passed (${beside_logs[i]})"
        else
            step "${beside_names[i]}: failed, status ${statuses[i]} (${beside_logs[i]})"
        fi
        cat "${beside_logs[i]}"
    done
    beside_names=() beside_logs=() beside_pids=()
    [ "${#beside_failed[@]}" -eq 0 ]
}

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
# to those of the first package build (read_package_presets), which every
# package shares.
read_release_facts() {
    local first
    read_package_presets
    first=${presets[0]}
    version=$(facts "$first" .version)
    summary=$(facts "$first" .summary)
    epoch=$(facts "$first" '.date // empty')
    if [ -z "$version" ] || [ -z "$summary" ] || [ -z "$epoch" ]; then
        fail "build/$first/facts.json gives no version, summary or release date"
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

# Where .ci/install-packages keeps the Debian packages that a release takes
# into its images, pinned in cmake/targets.json ("busybox"), so that a
# release needs no network; FASTASTUB_DEB_CACHE chooses another folder.
deb_cache=${FASTASTUB_DEB_CACHE:-/var/cache/fastastub/debs}

# usage: read_busybox ROW_JSON : sets busybox_deb to the path of the row's
# pinned busybox-static .deb in deb_cache, busybox_sha256 to its checksum,
# and busybox_package to its name for apt-get (package:arch=version); all
# empty where the row pins none.
read_busybox() {
    local version arch
    busybox_deb="" busybox_sha256="" busybox_package=""
    version=$(jq -r '.busybox.version // empty' <<<"$1")
    [ -n "$version" ] || return 0
    busybox_sha256=$(jq -r .busybox.sha256 <<<"$1")
    arch=$(jq -r .deb <<<"$1")
    busybox_package="busybox-static:$arch=$version"
    busybox_deb="$deb_cache/busybox-static_${version//:/%3a}_$arch.deb"
}

# usage: check_busybox ROW_JSON : fails, naming the package and how to get
# it, when the row's pinned busybox-static is not in deb_cache with its
# checksum.
check_busybox() {
    read_busybox "$1"
    [ -n "$busybox_deb" ] || return 0
    [ -f "$busybox_deb" ] ||
        fail "$busybox_package is not in $deb_cache: fetch it with .ci/install-packages (as root)"
    [ "$(sha256sum <"$busybox_deb" | cut -d' ' -f1)" = "$busybox_sha256" ] ||
        fail "$busybox_deb is not the $busybox_package that cmake/targets.json pins (sha256 $busybox_sha256)"
}

# usage: read_release_version RELEASE_DIR : sets version to that of the
# release in RELEASE_DIR (packaging/release --out), which its SBOM's name
# gives; for scripts that read a release folder, not the tree's builds.
read_release_version() {
    local sboms=("$1"/fastastub-*.spdx.json)
    [ "${#sboms[@]}" = 1 ] && [ -f "${sboms[0]}" ] || fail "$1 has not one SBOM (fastastub-VERSION.spdx.json) to take the version from"
    version=${sboms[0]##*/fastastub-}
    version=${version%.spdx.json}
}

# The lock that tests/publish/install-apt holds from its check that no
# fastastub is installed through its purge, while apt may have put one on
# the machine's PATH; install-images' engines run under it, shared.
# shellcheck disable=SC2034 # read by the checks that source this
install_apt_lock=/run/lock/fastastub-install-apt.lock

# usage: readme_commands NAME : sets commands to the lines of the shell block
# that follows the README's "<!-- install: NAME -->" line: the commands it
# tells users to type to install fastastub by name, which the install checks
# (tests/publish/install-*) run as they stand.
readme_commands() {
    local readme
    readme="$(dirname "${BASH_SOURCE[0]}")/../README.md"
    mapfile -t commands < <(awk -v marker="<!-- install: $1 -->" '
        found == 1 { if ($0 ~ /^```/) { found = 2; next } exit }
        found == 2 { if ($0 ~ /^```/) exit; print; next }
        $0 == marker { found = 1 }' "$readme")
    [ "${#commands[@]}" -gt 0 ] || fail "README.md has no shell block after a line \"<!-- install: $1 -->\""
}

# Sets user to the user other than root that the checks run rootless podman
# as, as engines run it, and as_user to what runs a command as that user:
# the caller, or, run by root, the user fastastub-ci, made where the machine
# has none (useradd gives it the subordinate ids that rootless podman needs).
# shellcheck disable=SC2034 # read by the checks that source this
read_podman_user() {
    user=$(id -un) as_user=()
    if [ "$(id -u)" = 0 ]; then
        user=fastastub-ci
        id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$user" ||
            fail "cannot make the user $user"
        as_user=(runuser -u "$user" --)
    fi
}

# usage: end_pause_process RUNTIME_DIR : ends rootless podman's pause
# process, which outlives podman and holds its user namespace, of the runs
# whose XDG_RUNTIME_DIR was RUNTIME_DIR (a check's own), and no other.
end_pause_process() {
    local environ
    for environ in /proc/[0-9]*/environ; do
        if grep -qzx "XDG_RUNTIME_DIR=$1" "$environ" 2>/dev/null; then
            environ=${environ%/environ}
            kill "${environ#/proc/}" 2>/dev/null || true
        fi
    done
}

# usage: own_home DIR : makes the folder DIR and sets home_env to the
# NAME=VALUE pairs (for env or export) that make it the home of what a
# check runs: HOME, the XDG folders and pip's and npm's caches where they
# would be in that home, so that none of the caller's is read or written.
own_home() {
    mkdir -p "$1" || fail "cannot make $1"
    # shellcheck disable=SC2034 # read by the checks that source this
    home_env=(HOME="$1" XDG_CACHE_HOME="$1/.cache" XDG_CONFIG_HOME="$1/.config"
        XDG_DATA_HOME="$1/.local/share" XDG_STATE_HOME="$1/.local/state"
        PIP_CACHE_DIR="$1/.cache/pip" npm_config_cache="$1/.npm")
}

# usage: check_tool_run LABEL DIR COMMAND... : runs COMMAND unused record.fa
# in the folder DIR (made if it is not there), as users run the tool that
# COMMAND stands for; passes when it exits 0, writes tests/expected/report.txt
# to standard output and nothing to standard error, and leaves record.fa
# holding tests/expected/record.fa, and fails otherwise, naming LABEL and
# each difference.
check_tool_run() {
    local label=$1 dir=$2 expected status=0 faults=() message
    shift 2
    expected="$(dirname "${BASH_SOURCE[0]}")/../tests/expected"
    mkdir -p "$dir" && rm -f "$dir/record.fa" || fail "$label: cannot make $dir"
    (cd "$dir" && "$@" unused record.fa >"$dir/stdout" 2>"$dir/stderr") || status=$?
    [ "$status" = 0 ] || faults+=("exited $status, not 0")
    if ! cmp -s "$expected/report.txt" "$dir/stdout"; then
        diff <(od -c "$expected/report.txt") <(od -c "$dir/stdout") | head -n 20 >&2 || true
        faults+=("its standard output is not tests/expected/report.txt (od -c, expected first, above)")
    fi
    [ ! -s "$dir/stderr" ] || faults+=("it wrote to standard error: $(head -c 2000 "$dir/stderr")")
    if [ ! -f "$dir/record.fa" ]; then
        faults+=("it wrote no record.fa")
    elif ! cmp -s "$expected/record.fa" "$dir/record.fa"; then
        diff <(od -c "$expected/record.fa") <(od -c "$dir/record.fa") | head -n 20 >&2 || true
        faults+=("its record.fa is not tests/expected/record.fa (od -c, expected first, above)")
    fi
    if [ "${#faults[@]}" -gt 0 ]; then
        message=$(printf '; %s' "${faults[@]}")
        fail "$label, run as $* unused record.fa in $dir: ${message#; }"
    fi
    echo "$label: exited 0, wrote the progress and the record of tests/expected/, and nothing to standard error"
}
