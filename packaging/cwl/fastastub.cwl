#!/usr/bin/env cwl-runner
# SPDX-License-Identifier: MIT
# fastastub as a CWL tool. Without a container, fastastub must be on PATH;
# with one, name the engine image (the release's fastastub:VERSION-shell),
# e.g. cwltool --default-container fastastub:1.2.0-shell fastastub.cwl;
# for engines that take no default container (Toil), fastastub-image.cwl
# runs this description in that image through a DockerRequirement.
cwlVersion: v1.2
class: CommandLineTool
label: fastastub
doc: >
  Writes one fixed protein record in FASTA format to the file named by
  output_name and one hundred progress lines to standard output. Nothing it
  writes depends on its inputs.
$namespaces:
  edam: http://edamontology.org/

baseCommand: fastastub
inputs:
  ignored:
    type: string
    default: unused
    doc: The first argument, which the tool ignores.
    inputBinding: { position: 1 }
  output_name:
    type: string
    default: record.fa
    doc: Where the record goes, in the output folder.
    inputBinding: { position: 2 }

stdout: progress.txt
outputs:
  record:
    type: File
    format: edam:format_1929  # FASTA
    outputBinding: { glob: $(inputs.output_name) }
  progress:
    type: stdout

# 255: too few arguments; 254: the record could not be written. Neither
# goes away on a retry.
successCodes: [0]
permanentFailCodes: [254, 255]
