# SPDX-License-Identifier: MIT
# The CWL description and the Snakemake example, run by their engines with
# fastastub on PATH and no container (tests/release/installs).
import json
import pathlib
import subprocess

import pytest

TOP = pathlib.Path(__file__).resolve().parents[2]
TOOL = TOP / "packaging" / "cwl" / "fastastub.cwl"
RECORD = (TOP / "tests" / "expected" / "record.fa").read_bytes()
PROGRESS = (TOP / "tests" / "expected" / "report.txt").read_bytes()


def test_cwl_description_is_valid():
    subprocess.run(["cwltool", "--validate", str(TOOL)], check=True)


@pytest.mark.parametrize("job", [["--output_name", "record.fa"],
                                 [str(TOP / "examples" / "cwl" / "record.yml")]],
                         ids=["argument", "example_job"])
def test_cwl_run_gives_the_record_as_fasta_and_the_progress(tmp_path, job):
    result = subprocess.run(["cwltool", "--no-container", "--outdir", str(tmp_path / "out"),
                             str(TOOL), *job], cwd=tmp_path, check=True, capture_output=True)
    outputs = json.loads(result.stdout)
    assert outputs["record"]["format"] == "http://edamontology.org/format_1929"
    assert pathlib.Path(outputs["record"]["path"]).read_bytes() == RECORD
    assert pathlib.Path(outputs["progress"]["path"]).read_bytes() == PROGRESS


def test_cwl_record_that_cannot_be_written_is_a_permanent_failure(tmp_path):
    result = subprocess.run(["cwltool", "--no-container", "--outdir", str(tmp_path / "out"),
                             str(TOOL), "--output_name", "no/record.fa"],
                            cwd=tmp_path, capture_output=True, text=True)
    assert result.returncode != 0
    assert "exited with status: 254" in result.stderr
    assert "Final process status is permanentFail" in result.stderr


def test_snakemake_example(tmp_path):
    subprocess.run(["snakemake", "--cores", "1", "--snakefile",
                    str(TOP / "examples" / "snakemake" / "Snakefile"), "--directory", str(tmp_path)],
                   check=True, capture_output=True)
    assert (tmp_path / "record.fa").read_bytes() == RECORD
    assert (tmp_path / "progress.txt").read_bytes() == PROGRESS
