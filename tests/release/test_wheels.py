# SPDX-License-Identifier: MIT
# The release's wheels as pip users get them, run by tests/release/installs
# in a virtual environment where the wheel for this machine is installed,
# with FASTASTUB_RELEASE naming the release folder.
import ast
import concurrent.futures
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig
import zipfile

import pytest

import fastastub

RELEASE = pathlib.Path(os.environ["FASTASTUB_RELEASE"])
WHEELS = sorted(RELEASE.glob("*.whl"))
EXPECTED = pathlib.Path(__file__).resolve().parent.parent / "expected"
RECORD = (EXPECTED / "record.fa").read_bytes()
PROGRESS = (EXPECTED / "report.txt").read_bytes()


def tags(wheel):
    return wheel.name[: -len(".whl")].split("-")[4].split(".")


def test_the_program_is_on_the_environment_path():
    scripts = pathlib.Path(sysconfig.get_path("scripts"))
    assert pathlib.Path(fastastub.program()) == scripts / "fastastub"
    assert shutil.which("fastastub", path=str(scripts)) == fastastub.program()


# Each row: the arguments after the program, then the status and both
# streams the tool must give, and the record its folder must then hold alone.
CASES = [
    ("written", ["unused", "record.fa"], 0, PROGRESS, b"", RECORD),
    ("missing_arguments", ["unused"], 255, b"", b"Missing arguments\n", None),
    ("cannot_write", ["unused", "no/record.fa"], 254, b"", b"", None),
]


@pytest.mark.parametrize("args,status,stdout,stderr,record", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_outcomes(tmp_path, args, status, stdout, stderr, record):
    result = subprocess.run([fastastub.program(), *args], cwd=tmp_path, capture_output=True)
    assert (result.returncode, result.stdout, result.stderr) == (status, stdout, stderr)
    found = (tmp_path / "record.fa").read_bytes() if record is not None else None
    assert found == record
    assert sorted(p.name for p in tmp_path.iterdir()) == (["record.fa"] if record else [])


def test_every_program_in_its_wheel_is_executable_beside_the_expected_files():
    for wheel in WHEELS:
        with zipfile.ZipFile(wheel) as z:
            programs = [i for i in z.infolist() if "/scripts/" in i.filename]
            assert [i.filename.rsplit("/", 1)[1] for i in programs] in (["fastastub"], ["fastastub.exe"]), wheel
            assert (programs[0].external_attr >> 16) & 0o777 == 0o755, wheel
            assert [z.read("fastastub/record.fa"), z.read("fastastub/report.txt")] == [RECORD, PROGRESS], wheel


# Each row: the system (os.name), then what the module gives a test there:
# the tree's expected bytes with its line ends, and the statuses a parent
# sees there for the tool's -1 and -2.
EXPORTS = [
    ("posix", {"RECORD": RECORD, "REPORT": PROGRESS, "MISSING_ARGUMENTS": 255, "CANNOT_WRITE": 254}),
    ("nt", {"RECORD": RECORD.replace(b"\n", b"\r\n"), "REPORT": PROGRESS.replace(b"\n", b"\r\n"),
            "MISSING_ARGUMENTS": 0xFFFFFFFF, "CANNOT_WRITE": 0xFFFFFFFE}),
]


def exports(python, system):
    """What the fastastub module that PYTHON imports exports, as on SYSTEM."""
    linesep = "\r\n" if system == "nt" else "\n"
    # What the module imports, first, as this system has it.
    script = ("import functools, importlib.metadata, os\n"
              f"os.name, os.linesep = {system!r}, {linesep!r}\n"
              "import fastastub\n"
              "print(repr({name: getattr(fastastub, name) for name in fastastub.__all__ if name != 'program'}))\n")
    result = subprocess.run([str(python), "-c", script], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return ast.literal_eval(result.stdout)


@pytest.mark.parametrize("system,values", EXPORTS, ids=[e[0] for e in EXPORTS])
def test_the_module_gives_the_expected_bytes_and_statuses(system, values):
    assert exports(sys.executable, system) == values
    # The rows above hold the program to the statuses given here.
    if system == os.name:
        assert [values["MISSING_ARGUMENTS"], values["CANNOT_WRITE"]] == \
            [c[2] for c in CASES if c[0] in ("missing_arguments", "cannot_write")]


def test_pip_picks_the_wheel_of_each_platform(tmp_path):
    # One pip for each tag of each wheel, side by side: each is a Python
    # start, and one after another they took most of the Python checks.
    def picked(case):
        number, tag = case
        dest = tmp_path / str(number)
        result = subprocess.run([sys.executable, "-m", "pip", "download", "--quiet", "--no-index",
                                 "--find-links", str(RELEASE), "--only-binary=:all:", "--platform", tag,
                                 "--dest", str(dest), "fastastub"], capture_output=True, text=True)
        found = sorted(p.name for p in dest.iterdir()) if dest.is_dir() else []
        return tag, found if result.returncode == 0 else result.stderr.strip()

    expected = [(tag, [wheel.name]) for wheel in WHEELS for tag in tags(wheel)]
    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        found = list(pool.map(picked, enumerate(tag for tag, _ in expected)))
    assert found == expected


def test_pip_finds_none_for_a_platform_not_released(tmp_path):
    result = subprocess.run([sys.executable, "-m", "pip", "download", "--quiet", "--no-index",
                             "--find-links", str(RELEASE), "--only-binary=:all:",
                             "--platform", "macosx_11_0_arm64", "--dest", str(tmp_path),
                             "fastastub"], capture_output=True, text=True)
    assert result.returncode != 0 and "No matching distribution" in result.stderr
