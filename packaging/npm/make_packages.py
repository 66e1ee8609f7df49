#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""usage: make_packages.py OUT_DIR WORK_DIR FACTS PROGRAM [FACTS PROGRAM...]

Makes the npm packages into OUT_DIR with npm pack: one per platform, holding
that build's program (PROGRAM, from its portable archive) with `os` and `cpu`
set from its row of cmake/targets.json (its facts file, FACTS, holds the
row; a row without them has no package); for the WASI build, whose PROGRAM
is the module, fastastub-wasm32-wasi (make_wasm_package.py); and the main
package `fastastub`, which has them all as optional dependencies, the shim as
its command (which its install script replaces with the platform's program
where it can), binaryPath(), command(), the shim's fallback to the
WebAssembly build, and the expected record and report (RECORD, REPORT),
copies of the tree's tests/expected/ files.
WORK_DIR receives the package folders. npm pack gives every entry the same
time and normal modes, so the same inputs give the same bytes.
"""

import json
import os
import shutil
import subprocess
import sys

import make_wasm_package

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
# The tool's bytes, which index.js gives as RECORD and REPORT.
EXPECTED = ("record.fa", "report.txt")

def write_json(path, value):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=2)
        f.write("\n")


def pack(folder, out_dir):
    # npm pack keeps the modes it finds, which follow the checkout's umask:
    # the usual ones, the same for every packer.
    for root, folders, files in os.walk(folder):
        os.chmod(root, 0o755)
        for name in files:
            path = os.path.join(root, name)
            os.chmod(path, 0o755 if name in ("fastastub", "fastastub.exe") else 0o644)
    result = subprocess.run(["npm", "pack", "--json", "--pack-destination", out_dir, folder],
                            check=True, stdout=subprocess.PIPE, text=True)
    print(json.loads(result.stdout)[0]["filename"])


def main():
    if len(sys.argv) < 5 or len(sys.argv) % 2 == 0:
        sys.exit(__doc__.split("\n\n")[0])
    out_dir, work_dir = (os.path.abspath(path) for path in sys.argv[1:3])
    builds = list(zip(sys.argv[3::2], sys.argv[4::2]))
    shutil.rmtree(work_dir, ignore_errors=True)
    os.makedirs(work_dir)

    common = None
    platforms = {}
    # Node's os-cpu of a system that runs another CPU's program, and the
    # package of that program, which index.js takes there.
    emulated = {}
    for facts_path, program in builds:
        with open(facts_path, encoding="utf-8") as f:
            facts = json.load(f)
        target = facts["target"]
        mine = {"version": facts["version"], "description": facts["summary"]}
        if common not in (None, mine):
            sys.exit(f"make_packages: {facts_path} is of another release than the others")
        common = mine
        if target["system"] == "WASI":
            platforms[make_wasm_package.make(common, program, work_dir, write_json, pack, out_dir)] = facts_path
            continue
        if target.get("npm") is None:
            print(f"make_packages: Node does not run on {target['name']}: no package for it",
                  file=sys.stderr)
            continue
        node_os, node_cpu = target["npm"]["os"], target["npm"]["cpu"]
        name = f"fastastub-{node_os}-{node_cpu}"
        if name in platforms:
            sys.exit(f"make_packages: two builds for {name}: {platforms[name]} and {facts_path}")
        platforms[name] = facts_path
        also = target["npm"].get("emulated_on", [])
        emulated.update({f"{node_os}-{cpu}": name for cpu in also})
        folder = os.path.join(work_dir, name)
        os.makedirs(folder)
        binary = "fastastub.exe" if node_os == "win32" else "fastastub"
        shutil.copyfile(program, os.path.join(folder, binary))
        shutil.copyfile(os.path.join(TOP, "LICENSE"), os.path.join(folder, "LICENSE"))
        write_json(os.path.join(folder, "package.json"), {
            "name": name, **common,
            "description": f"{common['description']}: the program for {node_os} on {node_cpu}",
            "license": "MIT", "os": [node_os], "cpu": [node_cpu, *also],
            "files": [binary], "preferUnplugged": True})
        pack(folder, out_dir)

    main_folder = os.path.join(work_dir, "fastastub")
    shutil.copytree(os.path.join(HERE, "fastastub"), main_folder)
    shutil.copyfile(os.path.join(TOP, "LICENSE"), os.path.join(main_folder, "LICENSE"))
    for name in EXPECTED:
        shutil.copyfile(os.path.join(TOP, "tests", "expected", name), os.path.join(main_folder, name))
    write_json(os.path.join(main_folder, "package.json"), {
        "name": "fastastub", **common, "license": "MIT",
        "keywords": ["testing", "fasta", "bioinformatics", "workflow"],
        "main": "index.js", "types": "index.d.ts", "bin": {"fastastub": "bin/fastastub"},
        "files": ["index.js", "index.d.ts", "install.js", "fallback.js", "bin/fastastub", "bin/fastastub.js",
                  *EXPECTED],
        "scripts": {"postinstall": "node install.js"}, "engines": {"node": ">=14"},
        "optionalDependencies": {name: common["version"] for name in sorted(platforms)},
        "platformPackages": dict(sorted(emulated.items()))})
    pack(main_folder, out_dir)


if __name__ == "__main__":
    main()
