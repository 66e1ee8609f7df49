#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""usage: make_sdist.py REVISION OUT_DIR

Writes the source archive fastastub-VERSION.tar.gz of REVISION into OUT_DIR
and prints its name: git archive of that commit under fastastub-VERSION/,
with PKG-INFO added, so that the one file is both the source that recipes
build with CMake and the source distribution that pip builds through the
tree's pyproject.toml. Every entry is dated at the commit, as git archive
dates them, and the gzip stream has no name or time, so the same commit
gives the same bytes. Run from the top of the checkout.
"""

import gzip
import io
import os
import subprocess
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fastastub_build  # noqa: E402
import make_wheel  # noqa: E402


def write(archive, version, summary, out_dir):
    """Writes the tar ARCHIVE (bytes, entries under fastastub-VERSION/)
    with PKG-INFO added, compressed, into OUT_DIR; its name."""
    prefix = f"fastastub-{version}"
    name = f"{prefix}.tar.gz"
    with tarfile.open(fileobj=io.BytesIO(archive)) as source:
        members = source.getmembers()
        if not members or any(m.name != prefix and not m.name.startswith(prefix + "/") for m in members):
            sys.exit(f"make_sdist: the archive's entries are not all under {prefix}/")
        pkg_info = make_wheel.metadata(version, summary).encode()
        info = tarfile.TarInfo(f"{prefix}/PKG-INFO")
        info.size = len(pkg_info)
        info.mode = 0o664
        info.mtime = max(m.mtime for m in members)
        info.uid, info.gid, info.uname, info.gname = 0, 0, members[0].uname, members[0].gname
        path = os.path.join(out_dir, name)
        with open(path + ".part", "wb") as raw, \
                gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as packed, \
                tarfile.open(fileobj=packed, mode="w", format=tarfile.PAX_FORMAT,
                             pax_headers=source.pax_headers) as target:
            for member in members:
                target.addfile(member, source.extractfile(member) if member.isfile() else None)
            target.addfile(info, io.BytesIO(pkg_info))
    os.replace(path + ".part", path)
    return name


def git(*words, cwd="."):
    return subprocess.run(["git", *words], cwd=cwd, check=True, stdout=subprocess.PIPE).stdout


def from_revision(revision, out_dir, cwd="."):
    """The source archive of a commit."""
    cmake_lists = git("show", f"{revision}:CMakeLists.txt", cwd=cwd).decode()
    packaging = git("show", f"{revision}:cmake/packaging.cmake", cwd=cwd).decode()
    version, summary = fastastub_build.project(cmake_lists, packaging)
    archive = git("archive", "--format=tar", f"--prefix=fastastub-{version}/", revision, cwd=cwd)
    return write(archive, version, summary, out_dir)


def from_tree(top, out_dir):
    """The source archive of the tree at TOP: its commit in a checkout, or
    every file of an unpacked source archive (whose PKG-INFO is made again)."""
    if os.path.isdir(os.path.join(top, ".git")) or os.path.isfile(os.path.join(top, ".git")):
        return from_revision("HEAD", out_dir, cwd=top)
    version, summary = fastastub_build.project()
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for folder, folders, files in os.walk(top):
            folders.sort()
            for file in sorted(files):
                path = os.path.join(folder, file)
                relative = os.path.relpath(path, top).replace(os.sep, "/")
                if relative != "PKG-INFO":
                    tar.add(path, arcname=f"fastastub-{version}/{relative}", recursive=False)
    return write(buffer.getvalue(), version, summary, out_dir)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[0])
    print(from_revision(sys.argv[1], sys.argv[2]))


if __name__ == "__main__":
    main()
