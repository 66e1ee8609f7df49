# SPDX-License-Identifier: MIT
# The release's source archive as pip takes it where no wheel fits: run by
# tests/release/installs with FASTASTUB_RELEASE naming the release folder.
# pip builds it offline with this machine's compiler in a fresh virtual
# environment, static where it links so, and the module gives what the
# wheels' does; without a compiler the build fails with one line saying
# what to install; and among the release's files pip takes a wheel where one
# fits the platform and the source archive where none does.
import concurrent.futures
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

import pytest

from test_wheels import CASES, EXPORTS, RELEASE, WHEELS, exports, tags

# A source archive is named by the version alone; the portable archives
# beside it name their system and CPU too, and are no project of pip's.
SDISTS = sorted(p for p in RELEASE.glob("fastastub-*.tar.gz")
                if re.fullmatch(r"fastastub-[0-9][^-]*\.tar\.gz", p.name))
# pip reads no configuration but an empty file of our own.
EMPTY_CONFIG = pathlib.Path(tempfile.mkdtemp(prefix="pip-config-")) / "pip.conf"
EMPTY_CONFIG.write_text("")
PIP = {"PIP_CONFIG_FILE": str(EMPTY_CONFIG), "PIP_NO_CACHE_DIR": "1", "PIP_DISABLE_PIP_VERSION_CHECK": "1"}


def new_venv(folder):
    """A fresh environment (no system packages) with pip and nothing else."""
    subprocess.run(["/usr/bin/python3", "-m", "venv", str(folder)], check=True)
    return folder


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    return new_venv(tmp_path_factory.mktemp("sdist") / "venv")


def pip(venv, *words, **kwargs):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PIP_")} | PIP | kwargs.pop("env", {})
    return subprocess.run([str(venv / "bin" / "python"), "-m", "pip", *words], env=env,
                          capture_output=True, text=True, **kwargs)


def test_the_release_has_one_source_archive_that_pip_can_build():
    version = WHEELS[0].name.split("-")[1]
    assert [p.name for p in SDISTS] == [f"fastastub-{version}.tar.gz"]


def test_without_a_compiler_one_line_says_what_to_install(venv):
    # PATH holds the environment alone: no c++, g++ or clang++, and no CXX.
    env = {"PATH": str(venv / "bin"), "CXX": ""}
    result = pip(venv, "install", "--no-index", str(SDISTS[0]), env=env)
    assert result.returncode != 0
    shown = result.stdout + result.stderr
    said = [line.strip() for line in shown.splitlines() if line.strip().startswith("fastastub:")]
    assert len(said) == 1 and said[0].startswith("fastastub: no C++ compiler found") \
        and "apt-get install g++" in said[0], shown


@pytest.fixture(scope="module")
def built(venv):
    """The environment with the source archive built and installed by pip."""
    result = pip(venv, "install", "--no-index", str(SDISTS[0]))
    assert result.returncode == 0, result.stdout + result.stderr
    return venv


@pytest.mark.parametrize("args,status,stdout,stderr,record", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_the_program_built_from_source(built, tmp_path, args, status, stdout, stderr, record):
    found = subprocess.run([str(built / "bin" / "python"), "-c", "import fastastub; print(fastastub.program())"],
                           capture_output=True, text=True, check=True).stdout.strip()
    assert pathlib.Path(found) == built / "bin" / "fastastub"
    result = subprocess.run([found, *args], cwd=tmp_path, capture_output=True)
    assert (result.returncode, result.stdout, result.stderr) == (status, stdout, stderr)
    assert sorted(p.name for p in tmp_path.iterdir()) == (["record.fa"] if record else [])
    if record:
        assert (tmp_path / "record.fa").read_bytes() == record


def test_the_module_built_from_source_gives_what_the_wheels_does(built):
    assert exports(built / "bin" / "python", os.name) == dict(EXPORTS)[os.name]


def loader(program):
    """The program interpreter an ELF program names (none when static)."""
    shown = subprocess.run(["readelf", "-lW", str(program)], capture_output=True, text=True, check=True).stdout
    found = re.search(r"\[Requesting program interpreter: ([^]]+)\]", shown)
    return found and found.group(1)


# Each row: what the compiler does with -static, then whether the program
# pip builds must be static, and the line the build must say.
LINKS = [
    ("static", None, True, None),
    ("static refused", "echo 'ld: cannot find -lc' >&2; exit 1", False,
     "fastastub: no static link here (ld: cannot find -lc): the default link instead"),
]


@pytest.mark.skipif(not sys.platform.startswith("linux") or not shutil.which("readelf"),
                    reason="needs Linux (where the program is linked static) and readelf")
@pytest.mark.parametrize("refusal,static,said", [r[1:] for r in LINKS], ids=[r[0] for r in LINKS])
def test_the_program_is_static_where_the_compiler_links_so(built, tmp_path, refusal, static, said):
    env = built
    if refusal:
        # The system's compiler, but for a static link, which fails as it
        # does without the C library's static archive.
        compiler = tmp_path / "c++"
        compiler.write_text("#!/bin/sh\n"
                            f'for word; do [ "$word" != -static ] || {{ {refusal}; }}; done\n'
                            f'exec {shutil.which("c++")} "$@"\n')
        compiler.chmod(0o755)
        env = new_venv(tmp_path / "venv")
        result = pip(env, "install", "--no-index", "-v", str(SDISTS[0]), env={"CXX": str(compiler)})
        assert result.returncode == 0, result.stdout + result.stderr
        assert said in [line.strip() for line in (result.stdout + result.stderr).splitlines()], result.stdout + result.stderr
    program = env / "bin" / "fastastub"
    assert (loader(program) is None) == static, loader(program)
    outcome = subprocess.run([str(program), "unused", "record.fa"], cwd=tmp_path, capture_output=True)
    assert (outcome.returncode, outcome.stdout, outcome.stderr) == CASES[0][2:5]


def wheel_for(platform):
    return next((w.name for w in WHEELS if platform in tags(w)), None)


def glibc(cpu, newest):
    """The tags pip on a glibc system of that version and CPU matches."""
    return [f"manylinux_2_{minor}_{cpu}" for minor in range(newest, 4, -1)] + [f"linux_{cpu}"]


# Each row: a machine, the platform tags pip there matches (pip download
# --platform takes them as given, expanding none), and the tag of the
# release's wheel it must take, or None for the source archive.
CHOICES = [
    ("debian12-x86_64", glibc("x86_64", 36), "manylinux_2_5_x86_64"),
    ("alpine-aarch64", ["musllinux_1_2_aarch64", "musllinux_1_1_aarch64", "musllinux_1_0_aarch64",
                        "linux_aarch64"], "musllinux_1_0_aarch64"),
    ("debian12-armel", glibc("armv5tel", 36), "linux_armv5tel"),
    ("windows-x86_64", ["win_amd64"], "win_amd64"),
    ("macos-arm64", ["macosx_11_0_arm64", "macosx_11_0_universal2"], None),
    ("macos-x86_64", ["macosx_10_9_x86_64", "macosx_10_9_universal2"], None),
    ("windows-arm64", ["win_arm64"], None),
    ("raspberry-pi-zero", glibc("armv6l", 36), "linux_armv6l"),
    ("freebsd14-amd64", ["freebsd_14_0_release_amd64"], None),
]


def test_pip_takes_a_wheel_where_one_fits_and_the_source_elsewhere(venv, tmp_path):
    missing = [tag for _, _, tag in CHOICES if tag and wheel_for(tag) is None]
    assert not missing, f"the release has no wheel tagged {missing}"

    # One pip for each machine, side by side, as test_wheels runs its pips.
    def chosen(choice):
        machine, platforms, _ = choice
        dest = tmp_path / machine
        result = pip(venv, "download", "--no-index", "--find-links", str(RELEASE), "--no-deps",
                     *(f"--platform={p}" for p in platforms), "--dest", str(dest), "fastastub")
        return machine, sorted(p.name for p in dest.iterdir()) if result.returncode == 0 else result.stdout + result.stderr

    expected = [(machine, [wheel_for(tag) if tag else SDISTS[0].name]) for machine, _, tag in CHOICES]
    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        found = list(pool.map(chosen, CHOICES))
    assert found == expected
