#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""usage: make_wheel.py FACTS PROGRAM OUT_DIR

Writes the platform wheel of one build into OUT_DIR: the program of the
portable archive (PROGRAM) in fastastub-VERSION.data/scripts/, where pip puts
it on PATH, and the fastastub module: program(), which returns its path,
and the tool's record and report (RECORD, REPORT), which it reads from
copies of the tree's tests/expected/ files beside it. The build's facts
file (FACTS) gives the version, the summary and the target, whose row of
cmake/targets.json lists the wheel's platform tags. Written with the
standard library alone, since the source distribution's build backend
(fastastub_build.py) writes its wheel with it too, where pip's isolated build
has nothing else: a zip whose names, order, times and modes are fixed, so
that the same inputs give the same bytes; the times are SOURCE_DATE_EPOCH's,
or the release date.
"""

import base64
import hashlib
import json
import os
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
# The tool's bytes, put into the module's folder.
EXPECTED = ("record.fa", "report.txt")


def platform_tags(facts):
    """The platform tags that are true of the build's program, from its row."""
    target = facts["target"]
    if not target.get("wheel"):
        sys.exit(f"make_wheel: the row of {target['name']} in cmake/targets.json lists no wheel tags")
    # Only a program that asks nothing of the system's C library (a static
    # one, or Windows') is as true of every Linux as the tags say.
    if target["system"] == "Linux" and not facts["static"]:
        sys.exit(f"make_wheel: {target['name']}: only static Linux programs and Windows "
                 "programs make a wheel")
    return sorted(target["wheel"])


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def metadata(version, summary):
    """The core metadata, as the wheel's METADATA and the sdist's PKG-INFO."""
    with open(os.path.join(HERE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    return (
        "Metadata-Version: 2.1\n"
        "Name: fastastub\n"
        f"Version: {version}\n"
        f"Summary: {summary}\n"
        "License: MIT\n"
        "Classifier: License :: OSI Approved :: MIT License\n"
        "Classifier: Topic :: Software Development :: Testing\n"
        "Requires-Python: >=3.8\n"
        "Description-Content-Type: text/markdown\n"
        "\n" + readme)


def write_wheel(version, summary, epoch, tags, program_path, out_dir):
    """Writes the wheel of PROGRAM_PATH tagged TAGS into OUT_DIR; its name."""
    # Zip holds local times from 1980 on; as UTC they are the same anywhere.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    program = "fastastub.exe" if program_path.endswith(".exe") else "fastastub"
    dist_info = f"fastastub-{version}.dist-info"

    def read(path):
        with open(path, "rb") as f:
            return f.read()

    wheel = ("Wheel-Version: 1.0\n"
             "Generator: fastastub make_wheel.py\n"
             "Root-Is-Purelib: false\n"
             + "".join(f"Tag: py3-none-{tag}\n" for tag in tags))
    # (name in the wheel, bytes, mode)
    members = [
        ("fastastub/__init__.py", read(os.path.join(HERE, "fastastub", "__init__.py")), 0o644),
        *((f"fastastub/{name}", read(os.path.join(TOP, "tests", "expected", name)), 0o644) for name in EXPECTED),
        (f"fastastub-{version}.data/scripts/{program}", read(program_path), 0o755),
        (f"{dist_info}/LICENSE", read(os.path.join(TOP, "LICENSE")), 0o644),
        (f"{dist_info}/METADATA", metadata(version, summary).encode(), 0o644),
        (f"{dist_info}/WHEEL", wheel.encode(), 0o644),
    ]
    record = "".join(record_line(name, data) for name, data, _ in members)
    record += f"{dist_info}/RECORD,,\n"
    members.append((f"{dist_info}/RECORD", record.encode(), 0o644))

    name = f"fastastub-{version}-py3-none-{'.'.join(tags)}.whl"
    path = os.path.join(out_dir, name)
    with zipfile.ZipFile(path + ".part", "w") as wheel_zip:
        for member, data, mode in members:
            info = zipfile.ZipInfo(member, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the mode below is read
            info.external_attr = (0o100000 | mode) << 16
            wheel_zip.writestr(info, data, compresslevel=9)
    os.replace(path + ".part", path)
    return name


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.split("\n\n")[0])
    facts_path, program_path, out_dir = sys.argv[1:]
    with open(facts_path, encoding="utf-8") as f:
        facts = json.load(f)
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", facts["date"]))
    print(write_wheel(facts["version"], facts["summary"], epoch, platform_tags(facts),
                      program_path, out_dir))


if __name__ == "__main__":
    main()
