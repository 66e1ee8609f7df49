# SPDX-License-Identifier: MIT
"""The fastastub program, installed by this wheel beside the environment's
other scripts (on PATH in an activated virtual environment), and what it
gives, for the tests that launch it:

    import subprocess, fastastub
    result = subprocess.run([fastastub.program(), "unused", "record.fa"], capture_output=True)
    assert result.stdout == fastastub.REPORT

RECORD and REPORT are the record and the report as the program writes them
here (bytes, CR LF on Windows); MISSING_ARGUMENTS and CANNOT_WRITE are the
statuses a parent sees here when it is given fewer than two arguments and
when it cannot write the record.
"""

import functools
import importlib.metadata
import os

__all__ = ["program", "RECORD", "REPORT", "MISSING_ARGUMENTS", "CANNOT_WRITE"]

_NAME = "fastastub.exe" if os.name == "nt" else "fastastub"


# Worked out once a process: reading the installer's record costs about as
# much as a launch, which a test that asks at each launch would pay again.
@functools.lru_cache(maxsize=None)
def program():
    """The absolute path of the fastastub program this wheel installed."""
    # The installer's own record says where the program went, whatever the
    # scheme (a virtual environment, --user, --prefix, --target).
    for entry in importlib.metadata.files("fastastub") or ():
        if entry.name == _NAME and entry.parent.name in ("bin", "Scripts"):
            return os.path.abspath(entry.locate())
    raise FileNotFoundError(f"the fastastub wheel's record names no {_NAME}")


def _expected(name):
    # The project's expected files (LF ends), which the wheel's maker put
    # beside this one; the program writes the system's line ends.
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), name), "rb") as f:
        return f.read().replace(b"\n", os.linesep.encode())


RECORD = _expected("record.fa")
REPORT = _expected("report.txt")
# The tool exits -1 and -2: a POSIX parent sees the status's low byte, and
# a Windows one the 32-bit exit code, which Python gives unsigned.
MISSING_ARGUMENTS = 0xFFFFFFFF if os.name == "nt" else 255
CANNOT_WRITE = 0xFFFFFFFE if os.name == "nt" else 254
