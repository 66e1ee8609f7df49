#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""usage: simple_index.py INDEX_DIR FILE...

Adds the wheels and sdists FILE... to the PEP 503 simple index in
INDEX_DIR, which any static HTTP server serves as pip's --index-url: each
file in INDEX_DIR/PROJECT/, and the pages INDEX_DIR/PROJECT/index.html
(a link to each file with its #sha256= fragment and its Requires-Python)
and INDEX_DIR/index.html (a link to each project). Files of other versions
already there stay, as on any index; a file there with other bytes is
refused, as an index never takes a file name twice. Run by
packaging/publish-to/python.
"""

import email.parser
import hashlib
import html
import os
import re
import shutil
import sys
import tarfile
import zipfile


def metadata(path):
    """The file's core metadata: a wheel's METADATA, an sdist's PKG-INFO."""
    name = os.path.basename(path)
    if name.endswith(".whl"):
        with zipfile.ZipFile(path) as wheel:
            text = next(wheel.read(entry) for entry in wheel.namelist()
                        if re.fullmatch(r"[^/]+\.dist-info/METADATA", entry))
    else:
        with tarfile.open(path) as sdist:
            text = sdist.extractfile(f"{name[:-len('.tar.gz')]}/PKG-INFO").read()
    return email.parser.BytesHeaderParser().parsebytes(text)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def write(path, text):
    # Whole or not at all: a server may be answering from the page meanwhile.
    staged = f"{path}.{os.getpid()}"
    with open(staged, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(staged, path)


def page(title, links):
    rows = "".join(f'    <a href="{html.escape(href)}"{extra}>{html.escape(text)}</a><br>\n'
                   for href, text, extra in links)
    return (f"<!DOCTYPE html>\n<html>\n  <head><meta name=\"pypi:repository-version\" content=\"1.0\">"
            f"<title>{html.escape(title)}</title></head>\n  <body>\n{rows}  </body>\n</html>\n")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.split("\n\n")[0])
    index, files = sys.argv[1], sys.argv[2:]
    projects = set()
    for path in files:
        # PEP 503's normalized name is the folder.
        project = re.sub(r"[-_.]+", "-", metadata(path)["Name"]).lower()
        projects.add(project)
        folder = os.path.join(index, project)
        os.makedirs(folder, exist_ok=True)
        there = os.path.join(folder, os.path.basename(path))
        if os.path.exists(there):
            if sha256(there) != sha256(path):
                sys.exit(f"simple_index: {there} is there already, with other bytes than {path}")
            continue
        shutil.copyfile(path, f"{there}.{os.getpid()}")
        os.replace(f"{there}.{os.getpid()}", there)
        print(f"{os.path.basename(path)} -> {folder}/")
    for project in projects:
        folder = os.path.join(index, project)
        links = []
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".whl", ".tar.gz")):
                continue
            path = os.path.join(folder, name)
            requires = metadata(path).get("Requires-Python")
            extra = f' data-requires-python="{html.escape(requires)}"' if requires else ""
            links.append((f"{name}#sha256={sha256(path)}", name, extra))
        write(os.path.join(folder, "index.html"), page(f"Links for {project}", links))
    everything = sorted(name for name in os.listdir(index) if os.path.isdir(os.path.join(index, name)))
    write(os.path.join(index, "index.html"),
          page("Simple index", [(f"{name}/", name, "") for name in everything]))


if __name__ == "__main__":
    main()
