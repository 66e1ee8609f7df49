# SPDX-License-Identifier: MIT
"""The fastastub program, installed by this wheel beside the environment's
other scripts (on PATH in an activated virtual environment).

A test launches it without relying on PATH:

    import subprocess, fastastub
    subprocess.run([fastastub.program(), "unused", "record.fa"], check=True)
"""

import functools
import importlib.metadata
import os

__all__ = ["program"]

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
