#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# usage: check.bash CHECK : one check of one package, as a user gets it; the
# package tests (tests/package/CMakeLists.txt) run it, one test per check,
# with what it needs in the environment:
#   PACKAGE    the package file          GENERATOR  DEB, RPM, TGZ or ZIP
#   WORK       its folder for unpacking  SOURCE     the top of the source tree
#   PROGRAM    where the program is once unpacked
#   TESTED     the program the build's tests ran
#   TOP        an archive's top folder (TGZ, ZIP)
#   VERSION    the project version       DATE       the release date (epoch)
#   ARCH       the package architecture (DEB, RPM)
#   NATIVE     1 where the package is for this machine's CPU
#   LIBC       musl where the program is linked with musl
#   OBJDUMP, WINDRES  the target's binutils (ZIP)
# The checks:
#   files      the exact list of files, with modes, owners and marks where the
#              format keeps them (files.txt), and for the RPM its
#              architecture and build time
#   unpack     unpacks it into WORK (the RPM: installs it into a scratch root
#              there and verifies it), for the checks below and the suite
#   program    its program is TESTED, byte for byte (the RPM for another
#              CPU: taken out with rpm2cpio)
#   contents   the manual page and the text files are the source tree's
#   what       the program holds the what(1) mark of the version
#   lintian    lintian, failing on any tag at all (DEB)
#   md5sums    the files match the md5sums file (DEB)
#   depends    Architecture, and no Depends (DEB); no requirement but
#              rpm's own features (RPM): the program is static
#   rpmlint    nothing but the missing signature and URL, with Fedora's
#              settings (tests/package/rpmlint.toml) (RPM)
#   cmake      the README's example project passes against the CMake package
#              of the installed RPM (RPM)
#   static     no shared library and no program interpreter; with musl,
#              128 KiB at most (TGZ, DEB, RPM)
#   resources  the version resource, one manifest, no debug sections (ZIP)
set -euo pipefail

fail() { printf '%s: %s\n' "${PACKAGE##*/}" "$*" >&2; exit 1; }
[ -f "$PACKAGE" ] || fail "not there: run the package step first"

top=${TOP:-} program=$PROGRAM

# usage: expected_files : the section of files.txt for this generator.
expected_files() {
    awk -v section="[$GENERATOR]" '/^\[/ { on = ($1 == section); next } on' "$SOURCE/tests/package/files.txt" |
        sed -e "s|TOP|$top|g" -e "s|EPOCH|$DATE|g"
}

# usage: same_list ACTUAL : ACTUAL is the expected list, or the difference
# is shown.
same_list() {
    if ! diff <(expected_files) <(printf '%s\n' "$1") >&2; then
        fail "the file list differs from tests/package/files.txt (< expected, > found)"
    fi
}

# usage: same_files FOLDER FILE... : each FILE of the source tree is in FOLDER.
same_files() {
    local folder=$1 file
    shift
    for file in "$@"; do
        cmp -s "$SOURCE/$file" "$folder/$file" || fail "$folder/$file is not the source tree's $file"
    done
}

# Debian's rpm keeps its database in ~/.rpmdb unless told otherwise; a query
# of a package file needs one, so it gets its own.
query_rpm() {
    mkdir -p "$WORK/rpmdb"
    rpm --dbpath "$WORK/rpmdb" -qp "$@" "$PACKAGE"
}

case $GENERATOR:$1 in
DEB:files) same_list "$(dpkg-deb -c "$PACKAGE" | awk '{ print $1, $2, $6 }')" ;;
RPM:files)
    [ "$(query_rpm --qf '%{ARCH} %{BUILDTIME}')" = "$ARCH $DATE" ] ||
        fail "not for $ARCH, or not built at the release date ($(query_rpm --qf '%{ARCH} %{BUILDTIME}'))"
    same_list "$(query_rpm --qf '[%{FILEMODES:perms} %{FILEFLAGS:fflags} %{FILEMTIMES} %{FILENAMES}\n]')"
    ;;
TGZ:files)
    # CPack before CMake 4.3 gives the archive's entries the packer's own
    # user: packed by another than root, they are not root's.
    [ "$(id -u)" = 0 ] || echo "not root: pack in a user namespace (unshare --map-root-user), as packaging/release does" >&2
    same_list "$(tar -tvzf "$PACKAGE" | awk '{ print $1, $2, $6 }')"
    ;;
ZIP:files) same_list "$(unzip -Z1 "$PACKAGE" | grep -v '/$' | LC_ALL=C sort)" ;;

*:unpack)
    rm -rf "$WORK"
    mkdir -p "$WORK"
    case $GENERATOR in
    DEB)
        dpkg-deb -x "$PACKAGE" "$WORK/root"
        dpkg-deb -e "$PACKAGE" "$WORK/control"
        ;;
    RPM)
        # rpm installs only for this machine's CPU. The scratch root's
        # database lists no package at all, no C library either, as on a
        # Debian system or in a container: the static program needs none,
        # so it installs without --nodeps.
        [ "$NATIVE" = 1 ] || fail "rpm installs only a package for this machine's CPU"
        rpm --root "$WORK/root" --initdb || fail "rpm --initdb failed"
        rpm --root "$WORK/root" -i "$PACKAGE" || fail "does not install into a root with no other package"
        rpm --root "$WORK/root" -V fastastub || fail "installed, does not verify"
        ;;
    TGZ) tar -xzf "$PACKAGE" -C "$WORK" ;;
    ZIP) unzip -q "$PACKAGE" -d "$WORK" ;;
    esac
    ;;

*:program)
    # The suite ran once, on the build's program; each package proves that
    # it holds that one.
    packed=$program
    if [ "$GENERATOR" = RPM ] && [ "$NATIVE" != 1 ]; then
        mkdir -p "$WORK"
        packed=$WORK/fastastub
        rpm2cpio "$PACKAGE" | (cd "$WORK" && cpio --quiet -i --to-stdout ./usr/bin/fastastub) >"$packed" ||
            fail "holds no ./usr/bin/fastastub"
    fi
    digest=$(sha256sum <"$packed" | cut -d' ' -f1)
    [ "$digest" = "$(sha256sum <"$TESTED" | cut -d' ' -f1)" ] ||
        fail "$packed (sha256 $digest) is not $TESTED, the program the build's tests ran"
    echo "$packed: sha256 $digest, the program the build's tests ran"
    ;;

DEB:contents)
    cmp -s <(gzip -dc "$WORK/root/usr/share/man/man1/fastastub.1.gz") "$SOURCE/src/fastastub.1" ||
        fail "the manual page is not src/fastastub.1"
    ;;
RPM:contents)
    cmp -s "$WORK/root/usr/share/licenses/fastastub/LICENSE" "$SOURCE/LICENSE" || fail "the licence is not LICENSE"
    cmp -s <(gzip -dc "$WORK/root/usr/share/man/man1/fastastub.1.gz") "$SOURCE/src/fastastub.1" ||
        fail "the manual page is not src/fastastub.1"
    ;;
RPM:cmake)
    # Its CMake package, as a project takes it in: the README's example,
    # built and tested against the scratch root.
    ctest --build-and-test "$SOURCE/examples/cmake" "$WORK/example" --build-generator "Unix Makefiles" \
        --build-options --fresh "-DCMAKE_PREFIX_PATH=$WORK/root/usr" \
        --test-command ctest --output-on-failure --no-tests=error ||
        fail "the example project does not pass against its CMake package"
    ;;
TGZ:contents)
    same_files "$WORK/$top" LICENSE README.md
    cmp -s "$SOURCE/src/fastastub.1" "$WORK/$top/share/man/man1/fastastub.1" ||
        fail "the manual page is not src/fastastub.1"
    ;;
ZIP:contents) same_files "$WORK/$top" LICENSE README.md ;;

*:what)
    # strings(1) must show it as its own line.
    strings -a "$program" | grep -xF "@(#) fastastub $VERSION" >/dev/null ||
        fail "no '@(#) fastastub $VERSION' in strings(1) of $program"
    ;;

DEB:lintian)
    # Any tag fails, down to the experimental ones: the armhf program once
    # lacked large-file support, which lintian tells only as experimental.
    lintian --display-info --display-experimental --display-level +pedantic \
        --fail-on error,warning,info,pedantic,experimental "$PACKAGE" || fail "lintian reports tags"
    ;;
DEB:md5sums) (cd "$WORK/root" && md5sum --quiet -c "$WORK/control/md5sums") || fail "files differ from its md5sums" ;;
DEB:depends)
    # Labelled with the CPU it is for, not the packing machine's.
    arch=$(dpkg-deb -f "$PACKAGE" Architecture)
    [ "$arch" = "$ARCH" ] || fail "Architecture $arch, not $ARCH"
    # The static program asks nothing of the system: no C library, so that
    # the package installs on any Debian or Ubuntu of its CPU.
    depends=$(dpkg-deb -f "$PACKAGE" Depends Pre-Depends Recommends)
    [ -z "$depends" ] || fail "it depends on other packages: $depends"
    echo "Architecture $arch, no Depends"
    ;;
RPM:depends)
    # Nothing but the package format features rpm itself provides: no
    # glibc symbol version and no library, which a system without glibc
    # in its database (Debian, a container) would refuse.
    requires=$(query_rpm --requires)
    others=$(grep -v '^rpmlib(' <<<"$requires" || true)
    [ -z "$others" ] || fail "it requires more than rpm's own features: $others"
    echo "$requires"
    ;;

RPM:rpmlint)
    # rpmlint exits non-zero for the missing signature alone, so its verdict
    # is read from its output: it must have checked the package and found
    # two things alone: no signature (the release is signed as a whole, in
    # SHA256SUMS.sig) and no URL (the project has no web address).
    lint=$(rpmlint -c "$SOURCE/tests/package/rpmlint.toml" "$PACKAGE" 2>&1) || true
    echo "$lint"
    grep -q '^ *1 packages and 0 specfiles checked; 1 errors, 1 warnings' <<<"$lint" ||
        fail "rpmlint did not check it, or found more than one error and one warning"
    [ "$(grep ': [EW]: ' <<<"$lint" | sed 's/^[^:]*: //' | sort)" = $'E: no-signature\nW: no-url-tag' ] ||
        fail "rpmlint's findings are not the missing signature and URL alone"
    ;;

TGZ:static | DEB:static | RPM:static)
    # Fully static: no libraries to load and no program interpreter.
    if readelf -d "$program" | grep NEEDED >/dev/null; then fail "$program needs shared libraries"; fi
    if readelf -l "$program" | grep INTERP >/dev/null; then fail "$program has a program interpreter"; fi
    # Linked with musl, the program is small on every CPU: 128 KiB at most
    # (static glibc takes 300 to 700 KB).
    if [ "${LIBC:-}" = musl ]; then
        size=$(stat -c %s "$program")
        [ "$size" -le 131072 ] || fail "$program: $size bytes, more than 128 KiB"
        echo "$program: musl, $size bytes"
    fi
    ;;

ZIP:resources)
    if "$OBJDUMP" -h "$program" | grep '\.debug' >/dev/null; then fail "$program has debug sections"; fi
    resources=$("$WINDRES" -i "$program" -O rc)
    grep -q "FILEVERSION ${VERSION//./, }, 0" <<<"$resources" || fail "$program: no FILEVERSION $VERSION"
    grep -q "VALUE \"ProductVersion\", \"$VERSION\"" <<<"$resources" || fail "$program: no ProductVersion $VERSION"
    [ "$(grep -c '^1 24 ' <<<"$resources")" = 1 ] || fail "$program: not exactly one manifest"
    grep -q 'longPathAware>true<' <<<"$resources" || fail "$program: the manifest is not the tool's"
    ;;

*) fail "no check '$1' for a $GENERATOR package" ;;
esac
