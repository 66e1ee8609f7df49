#!/usr/bin/env cwl-runner
# SPDX-License-Identifier: MIT
# fastastub.cwl (beside this file) run in the release's shell image, which
# a DockerRequirement names, for engines that pull an image by the name a
# description gives and take no default container from the command line
# (Toil):
#   toil-cwl-runner --podman fastastub-image.cwl record.yml
#   cwltool --podman fastastub-image.cwl record.yml
# The engine's podman resolves the short name fastastub:1.2.0-shell through
# the unqualified-search-registries of its registries.conf (or Docker's
# through its own registry); with a registry that engines cannot search,
# write its full name (REGISTRY/fastastub:1.2.0-shell) in dockerPull.
cwlVersion: v1.2
class: Workflow
label: fastastub, in its image
doc: fastastub.cwl, run in the image fastastub:1.2.0-shell.
requirements:
  DockerRequirement:
    dockerPull: fastastub:1.2.0-shell

inputs:
  ignored:
    type: string
    default: unused
  output_name:
    type: string
    default: record.fa

steps:
  fastastub:
    run: fastastub.cwl
    in:
      ignored: ignored
      output_name: output_name
    out: [record, progress]

outputs:
  record:
    type: File
    outputSource: fastastub/record
  progress:
    type: File
    outputSource: fastastub/progress
