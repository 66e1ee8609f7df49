#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The npm package fastastub-wasm32-wasi: the WebAssembly build's module,
and wasm/run.js, which runs it under Node's WASI. make_packages.py makes it
from the WASI build (its facts and module) and lists it in the main
package's optional dependencies, which runs it when npm has installed no
package with this platform's program.
"""

import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
NAME = "fastastub-wasm32-wasi"


def make(common, module, work_dir, write_json, pack, out_dir):
    """Writes the package folder into WORK_DIR and packs it into OUT_DIR;
    its name. COMMON holds the version and description of every package."""
    folder = os.path.join(work_dir, NAME)
    os.makedirs(folder)
    shutil.copyfile(module, os.path.join(folder, "fastastub.wasm"))
    for name in ("run.js", "README.md"):
        shutil.copyfile(os.path.join(HERE, "wasm", name), os.path.join(folder, name))
    shutil.copyfile(os.path.join(TOP, "LICENSE"), os.path.join(folder, "LICENSE"))
    # No os or cpu: it runs wherever Node 20 does.
    write_json(os.path.join(folder, "package.json"), {
        "name": NAME, **common,
        "description": f"{common['description']}: the WebAssembly build, run under Node's WASI",
        "license": "MIT", "main": "run.js", "files": ["run.js", "fastastub.wasm"],
        "engines": {"node": ">=20"}})
    pack(folder, out_dir)
    return NAME
