#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""usage: set_variants.py LAYOUT

Gives each image's configuration, in the OCI layout LAYOUT (a folder, as
buildah manifest push writes it), the CPU variant that its image index
names for it, and the documents above it their new digests and sizes.
buildah 1.28 writes "variant": "v7" into the configuration of every
linux/arm build, the linux/arm/v5 one too, and a runtime that reads the
configuration then takes an ARMv5 program for ARMv7. The documents are
written as buildah writes them (compact JSON, keys in their order), so that
an image whose variants are right keeps its bytes.
"""

import hashlib
import json
import os
import sys


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.split("\n\n")[0])
    layout = sys.argv[1]

    def path(digest):
        return os.path.join(layout, "blobs", *digest.split(":", 1))

    def load(descriptor):
        with open(path(descriptor["digest"]), "rb") as f:
            return json.load(f)

    def store(descriptor, document):
        """Writes DOCUMENT as DESCRIPTOR's new blob, where it has changed."""
        data = json.dumps(document, separators=(",", ":")).encode()
        digest = "sha256:" + hashlib.sha256(data).hexdigest()
        if digest == descriptor["digest"]:
            return False
        os.remove(path(descriptor["digest"]))
        with open(path(digest), "wb") as f:
            f.write(data)
        descriptor.update(digest=digest, size=len(data))
        return True

    index_path = os.path.join(layout, "index.json")
    with open(index_path, encoding="utf-8") as f:
        index = json.load(f)
    changed = False
    for entry in index["manifests"]:
        images = load(entry)
        for descriptor in images.get("manifests", []):
            variant = descriptor.get("platform", {}).get("variant")
            manifest = load(descriptor)
            config = load(manifest["config"])
            if config.get("variant") == variant:
                continue
            if variant is None:
                del config["variant"]
            else:
                config["variant"] = variant
            store(manifest["config"], config)
            store(descriptor, manifest)
        changed = store(entry, images) or changed
    if changed:
        with open(index_path, "w", encoding="utf-8") as f:
            json.dump(index, f, separators=(",", ":"))


if __name__ == "__main__":
    main()
