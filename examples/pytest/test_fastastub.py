# SPDX-License-Identifier: MIT
# Tests that launch fastastub, as a project's own tests would:
#   pip install fastastub pytest && pytest test_fastastub.py
import os
import subprocess

import fastastub

NL = os.linesep.encode()  # the tool writes CR LF on Windows
RECORD = b">gi|2978501|gb|AAC06133.1|test" + NL + b"MSSIDSPVAVEKCPAGASFWSMLGQVVAVVFSSIGAAYGTAKAGSGLGV" + NL
CANNOT_WRITE = 0xFFFFFFFE if os.name == "nt" else 254  # the tool's -2


def test_progress_line_by_line_then_the_record(tmp_path):
    record = tmp_path / "record.fa"
    with subprocess.Popen([fastastub.program(), "unused", str(record)],
                          stdout=subprocess.PIPE) as tool:
        for expected, line in enumerate(tool.stdout, start=1):
            assert line == b"Progress %d" % expected + NL
    assert (tool.returncode, expected) == (0, 100)
    assert record.read_bytes() == RECORD


def test_a_record_it_cannot_write_fails(tmp_path):
    result = subprocess.run([fastastub.program(), "unused", str(tmp_path / "no" / "record.fa")],
                            capture_output=True)
    assert (result.returncode, result.stdout, result.stderr) == (CANNOT_WRITE, b"", b"")
