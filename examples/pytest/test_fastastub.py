# SPDX-License-Identifier: MIT
# Tests that launch fastastub, as a project's own tests would:
#   python3 -m venv .venv && .venv/bin/pip install fastastub pytest && .venv/bin/python -m pytest test_fastastub.py
import subprocess

# program(), and the record, report and statuses as the tool gives them here
# (CR LF and Windows' 32-bit statuses on Windows).
from fastastub import CANNOT_WRITE, RECORD, REPORT, program


def test_progress_line_by_line_then_the_record(tmp_path):
    record = tmp_path / "record.fa"
    with subprocess.Popen([program(), "unused", str(record)], stdout=subprocess.PIPE) as tool:
        lines = list(tool.stdout)  # each as it comes
    assert (tool.returncode, lines) == (0, REPORT.splitlines(keepends=True))
    assert record.read_bytes() == RECORD


def test_a_record_it_cannot_write_fails(tmp_path):
    result = subprocess.run([program(), "unused", str(tmp_path / "no" / "record.fa")], capture_output=True)
    assert (result.returncode, result.stdout, result.stderr) == (CANNOT_WRITE, b"", b"")
