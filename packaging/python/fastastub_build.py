# SPDX-License-Identifier: MIT
"""The build backend of the source distribution (PEP 517), named by the
pyproject.toml at the top of the tree. It needs nothing but Python's standard
library, so that pip's build isolation fetches nothing and an offline install
works: it compiles src/fastastub.cpp with the system's C++ compiler (linked
static where the system can) and packs the program and the fastastub module
as a wheel for this machine alone.

The compiler is CXX, or else the first of c++, g++ and clang++ on PATH (on
Windows, where CXX is unset, MSVC's cl first, as a Developer Command Prompt
has it), with CPPFLAGS, CXXFLAGS (-O2 when unset) and LDFLAGS as every build
takes them.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_wheel  # noqa: E402  (beside this file, on backend-path)

TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
WINDOWS = os.name == "nt"
INSTALL_A_COMPILER = (
    "fastastub: no C++ compiler found to build the program from source: install one "
    "(Debian or Ubuntu: apt-get install g++; Fedora: dnf install gcc-c++; macOS: xcode-select --install; "
    "FreeBSD: pkg install llvm; Windows: Visual Studio's C++ build tools or MinGW-w64), "
    "or set CXX to one")


def project(cmake_lists=None, packaging=None):
    """The version and the summary, where the CMake build reads them: from
    the tree's files, or from their texts as given."""
    def text(given, *path):
        if given is not None:
            return given
        with open(os.path.join(TOP, *path), encoding="utf-8") as f:
            return f.read()
    version = re.search(r"^project\(FastaStub\s+VERSION\s+(\S+)", text(cmake_lists, "CMakeLists.txt"), re.M)
    summary = re.search(r'^set\(CPACK_PACKAGE_DESCRIPTION_SUMMARY "([^"]*)"\)',
                        text(packaging, "cmake", "packaging.cmake"), re.M)
    return version.group(1), summary.group(1)


def platform_tag():
    """This interpreter's platform, as pip matches a wheel built here."""
    tag = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    # A universal2 interpreter on macOS runs on either CPU, but the program
    # is built for this one only.
    if tag.startswith("macosx_") and tag.endswith(("_universal2", "_intel", "_fat3", "_universal")):
        import platform
        tag = tag.rsplit("_", 1)[0] + "_" + platform.machine()
    return tag


def compiler():
    """The compiler's words, and whether it takes MSVC's options; or None."""
    words = shlex.split(os.environ.get("CXX", ""), posix=not WINDOWS)
    if not words:
        candidates = (["cl"] if WINDOWS else []) + ["c++", "g++", "clang++"]
        words = next(([name] for name in candidates if shutil.which(name)), None)
    if not words or not shutil.which(words[0]):
        return None
    name = os.path.basename(words[0]).lower()
    return words, name in ("cl", "cl.exe", "clang-cl", "clang-cl.exe")


def compile_program(version, out_dir):
    """Builds the program into OUT_DIR; its path. Exits with one line when
    there is no compiler, and with the compiler's own words when it fails."""
    found = compiler()
    if found is None:
        named = os.environ.get("CXX", "")
        print(f"fastastub: CXX is {named}, which is not found" if named.strip() else INSTALL_A_COMPILER,
              file=sys.stderr)
        sys.exit(1)
    words, msvc = found
    program = os.path.join(out_dir, "fastastub.exe" if WINDOWS else "fastastub")
    source = os.path.join(TOP, "src", "fastastub.cpp")
    flags = {name: shlex.split(os.environ.get(name, default), posix=not WINDOWS)
             for name, default in (("CPPFLAGS", ""), ("CXXFLAGS", "/O2" if msvc else "-O2"), ("LDFLAGS", ""))}
    if msvc:
        # wmain takes the arguments wide, and MSVC's start-up code expands no
        # wildcards unless setargv.obj is linked in; the C run-time static,
        # so that the program starts with no DLL beside it.
        command = [*words, "/nologo", "/std:c++17", "/utf-8", "/MT", "/D_CRT_SECURE_NO_WARNINGS",
                   *flags["CPPFLAGS"], *flags["CXXFLAGS"], source, f"/Fe{program}",
                   f"/Fo{os.path.join(out_dir, 'fastastub.obj')}", "/link", *flags["LDFLAGS"]]
    else:
        # MinGW: the entry point is wmain, and its run-times linked in, as no
        # compiler DLL is on the user's PATH. Elsewhere, large-file calls:
        # 32-bit glibc refuses to open an existing file of 2 GiB or more
        # without them, and the macro changes nothing where it is not needed.
        system = ["-municode", "-static"] if WINDOWS else ["-D_FILE_OFFSET_BITS=64"]
        command = [*words, "-std=c++17", f'-DFASTASTUB_VERSION="{version}"', *flags["CPPFLAGS"],
                   *flags["CXXFLAGS"], source, "-o", program, *system, *flags["LDFLAGS"]]
    if not msvc and not WINDOWS and sys.platform != "darwin":
        # Static where the system can link so, as the wheels' program is: no
        # loader, no libraries to map and no relocations at each start. macOS
        # links no static program, and a Linux without the C and C++
        # libraries' static archives (Fedora without glibc-static and
        # libstdc++-static) fails the link: there, the default link.
        static = [*command, "-static"]
        print(" ".join(static), file=sys.stderr)
        trial = subprocess.run(static, stderr=subprocess.PIPE, text=True, errors="replace")
        if trial.returncode == 0:
            return program
        said = trial.stderr.strip().splitlines()
        print(f"fastastub: no static link here ({said[-1] if said else 'no message'}): "
              "the default link instead", file=sys.stderr)
    print(" ".join(command), file=sys.stderr)
    if subprocess.run(command).returncode != 0:
        print(f"fastastub: {words[0]} could not build {source} (its messages are above)", file=sys.stderr)
        sys.exit(1)
    return program


# PEP 517's hooks.

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    version, summary = project()
    dist_info = f"fastastub-{version}.dist-info"
    os.makedirs(os.path.join(metadata_directory, dist_info), exist_ok=True)
    with open(os.path.join(metadata_directory, dist_info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(make_wheel.metadata(version, summary))
    return dist_info


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version, summary = project()
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    with tempfile.TemporaryDirectory() as scratch:
        program = compile_program(version, scratch)
        return make_wheel.write_wheel(version, summary, epoch, [platform_tag()], program, wheel_directory)


def build_sdist(sdist_directory, config_settings=None):
    import make_sdist
    return make_sdist.from_tree(TOP, sdist_directory)
