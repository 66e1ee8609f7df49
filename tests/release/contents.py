#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""usage: contents.py RELEASE_DIR WORK_DIR PRESET...

Run by tests/release/check from the top of the tree, once the PRESETs'
package workflows have run here: opens every file of RELEASE_DIR and holds it
to what the tree and those builds say it must be, building nothing.
  - the names: exactly those of tests/release/manifest.txt, filled in from
    cmake/targets.json and the version;
  - SHA256SUMS: every other file but its signature, in the BSD tag form,
    with its SHA-256; the signed list in SHA256SUMS.sig the same;
  - the SBOM: one entry for each file but the notes, the checksums and
    itself, with its SHA-256, licence, version and the purl of its kind,
    row and architecture; nothing else;
  - the notes: the section of CHANGELOG.md of this version, byte for byte;
  - each package, archive, wheel and npm package: its metadata (name,
    version, architecture, tags, os and cpu, optional dependencies), its
    exact list of files with the program's mode, the files it copies from
    the tree, RECORD's hashes, and the program: of the row's CPU (its ELF or
    PE header against the row's triple), marking this version (what(1)),
    and byte for byte the program that its workflow tested (the one the
    package tests unpacked, build/PRESET/tests/package/; for the wheels, npm
    packages and images, that of the row's portable archive); each .deb,
    RPM, archive and zip is also the very file its workflow made;
  - the CWL description: the tree's packaging/cwl/fastastub.cwl, byte for
    byte; the source archive: git archive of the tree's commit, as the maker
    writes it;
  - the README's package table: the platforms and wheel tags it names, and
    the CPUs whose programs do not link musl.
Every fault is named with its file and reason; the status is 1 when there
is one. WORK_DIR/release.json tells tests/release/images what each image
platform must hold: [{platform, name, emulator, shell, program}].
"""

import base64
import csv
import gzip
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import zipfile

faults = []


def fault(name, why):
    faults.append(f"{name}: {why}")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def run(*command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, **kwargs).stdout


# The formats' own numbers for the CPUs of the table, by the first part of
# the row's GNU triple: ELF's class (bits), byte order and e_machine, as
# file(1) reads them, and PE's machine field.
ELF_MACHINES = {
    "x86_64": (64, "LSB", 62, "x86-64"), "i686": (32, "LSB", 3, "Intel 80386"),
    "aarch64": (64, "LSB", 183, "ARM aarch64"), "arm": (32, "LSB", 40, "ARM"),
    "mips64el": (64, "LSB", 8, "MIPS"), "powerpc64le": (64, "LSB", 21, "64-bit PowerPC"),
    "riscv64": (64, "LSB", 243, "RISC-V"), "s390x": (64, "MSB", 22, "IBM S/390"),
}
PE_MACHINES = {"x86_64": (0x8664, "x86-64"), "i686": (0x14C, "Intel 80386"),
               "aarch64": (0xAA64, "ARM64")}
ELF_NAMES = {machine: name for _, _, machine, name in ELF_MACHINES.values()}
PE_NAMES = {machine: name for machine, name in PE_MACHINES.values()}
# e_flags of 32-bit ARM: the hard-float calling convention (gnueabihf).
EF_ARM_ABI_FLOAT_HARD = 0x400


def cpu_of(data):
    """What the program's header says it runs on, as one phrase."""
    if data[:4] == b"\x7fELF":
        bits, order = {1: 32, 2: 64}.get(data[4]), {1: "LSB", 2: "MSB"}.get(data[5])
        endian = "little" if order == "LSB" else "big"
        machine = int.from_bytes(data[18:20], endian)
        flags = int.from_bytes(data[36:40] if bits == 32 else data[48:52], endian)
        phrase = f"ELF {bits}-bit {order} {ELF_NAMES.get(machine, f'machine {machine}')}"
        if machine == 40:
            phrase += ", hard-float" if flags & EF_ARM_ABI_FLOAT_HARD else ", soft-float"
        return phrase
    if data[:2] == b"MZ":
        offset = int.from_bytes(data[0x3C:0x40], "little")
        if data[offset:offset + 4] == b"PE\0\0":
            machine = int.from_bytes(data[offset + 4:offset + 6], "little")
            return f"PE {PE_NAMES.get(machine, f'machine {machine:#x}')}"
    return "no program"


def expected_cpu(row):
    arch = row["triple"].split("-")[0]
    if row["system"] == "Windows":
        return f"PE {PE_MACHINES[arch][1]}"
    bits, order, _, name = ELF_MACHINES[arch]
    phrase = f"ELF {bits}-bit {order} {name}"
    if arch == "arm":
        phrase += ", hard-float" if row["triple"].endswith("eabihf") else ", soft-float"
    return phrase


class Release:
    def __init__(self, release, work, presets):
        self.dir = release
        self.work = work
        with open("cmake/targets.json", encoding="utf-8") as f:
            self.rows = json.load(f)["targets"]
        self.row_of = {row["name"]: row for row in self.rows}
        for row in self.rows:
            if row["system"] == "WASI":
                continue  # a module, not a program: check_wasm knows it by its magic
            arch = row["triple"].split("-")[0]
            if arch not in (PE_MACHINES if row["system"] == "Windows" else ELF_MACHINES):
                sys.exit(f"contents.py: no {row['system']} machine number for {arch} "
                         f"(row {row['name']}): add it to ELF_MACHINES or PE_MACHINES")
        self.facts = {}
        for preset in presets:
            path = f"build/{preset}/facts.json"
            if not os.path.isfile(path):
                sys.exit(f"contents.py: {path} is not there: run the {preset} workflow first")
            with open(path, encoding="utf-8") as f:
                self.facts[preset] = json.load(f)
        versions = {facts["version"] for facts in self.facts.values()}
        if len(versions) != 1:
            sys.exit(f"contents.py: the builds are of versions {sorted(versions)}")
        self.version = versions.pop()
        self.date = next(f["date"] for f in self.facts.values() if f["date"] is not None)
        # Every package file the workflows made: the build, its row, and
        # the program its package tests ran the driver on, where they ran
        # it (rpm unpacks only a package for this machine's CPU).
        self.made = {}
        for preset, facts in self.facts.items():
            tested = self.tested_programs(preset)
            for package in facts["packages"]:
                self.made[package["file"]] = {
                    "preset": preset, "generator": package["generator"], "facts": facts,
                    "row": facts["target"]["name"], "program": tested.get(package["file"])}
        # The program of each row's portable archive, which its wheel, npm
        # package and image platform hold.
        self.portable = {}
        for name, made in self.made.items():
            if made["generator"] in ("TGZ", "ZIP"):
                self.portable[made["row"]] = made["program"]

    def tested_programs(self, preset):
        """The program each package test unpacked, by package file, as
        tests/package/CMakeLists.txt hands them to check.bash."""
        listing = json.loads(run("ctest", "--test-dir", f"build/{preset}", "--show-only=json-v1", "-L", "package"))
        programs = {}
        for test in listing.get("tests", []):
            if not test["name"].endswith(".unpack"):
                continue
            env = dict(item.split("=", 1) for prop in test.get("properties", [])
                       if prop["name"] == "ENVIRONMENT" for item in prop["value"])
            if os.path.isfile(env["PROGRAM"]):
                programs[os.path.basename(env["PACKAGE"])] = env["PROGRAM"]
        return programs

    # The manifest, filled in.
    def expected(self):
        entries = {}
        with open("tests/release/manifest.txt", encoding="utf-8") as f:
            for line in f:
                if not line.strip() or line.startswith("#"):
                    continue
                kind, rows, pattern = line.split()
                for row in self.select(rows):
                    name = self.fill(pattern, row)
                    if "{" not in pattern.replace("{version}", ""):
                        row = None
                    if name in entries and entries[name] != (kind, row):
                        sys.exit(f"contents.py: manifest.txt writes {name} twice")
                    entries[name] = (kind, row)
        return entries

    def select(self, rows):
        if rows == "-":
            return [None]
        field, _, value = rows.partition("=")
        return [row for row in self.rows
                if (row.get(field) == value if value else row.get(field) is not None)]

    def fill(self, pattern, row):
        def value(match):
            field = match.group(1)
            if field == "version":
                return self.version
            item = row
            for part in field.split("."):
                item = item[part]
            return ".".join(item) if isinstance(item, list) else item
        return re.sub(r"\{([a-z_.]+)\}", value, pattern)


# What each kind of file must hold; each gets the release, the file's name,
# its bytes and its row.
def check_program(release, name, where, data, row, reference):
    """The program at WHERE in NAME: of ROW's CPU, of this version, and the
    tested program REFERENCE, byte for byte."""
    found, wanted = cpu_of(data), expected_cpu(row)
    if found != wanted:
        fault(name, f"{where} is built for {found}, not {wanted} ({row['name']})")
        return
    marks = set(re.findall(rb"@\(#\) fastastub ([^\0\n]*)\0", data))
    if marks != {release.version.encode()}:
        stated = ", ".join(m.decode(errors="replace") for m in sorted(marks)) or "none"
        fault(name, f"{where} marks version {stated}, not {release.version}")
    if reference is None:
        fault(name, f"no tested program to hold {where} to: no package test unpacked it")
    elif data != read(reference):
        fault(name, f"{where} is not {reference}, the program its workflow tested")


def check_made(release, name, data):
    """A package file CPack made: the very file its workflow made."""
    made = release.made.get(name)
    if made is None:
        fault(name, "no workflow made it (no build's facts.json names it)")
        return None
    if data != read(f"build/{made['preset']}/{name}"):
        fault(name, f"is not build/{made['preset']}/{name}, which its workflow made and tested")
    return made


def first_difference(data, reference):
    """Where text DATA first parts from REFERENCE, as a phrase."""
    ours, theirs = data.decode(errors="replace").splitlines(), reference.decode(errors="replace").splitlines()
    for number, (line, wanted) in enumerate(zip(ours, theirs), 1):
        if line != wanted:
            return f"line {number} reads {line!r}, not {wanted!r}"
    return f"it has {len(ours)} lines, not {len(theirs)}"


def same_as_tree(name, member, data, path):
    reference = read(path)
    if data != reference:
        fault(name, f"{member} is not the tree's {path}: {first_difference(data, reference)}")


def top_folder(name, names, top):
    """The one top folder of an archive's NAMES, which must be TOP."""
    tops = sorted({n.split("/", 1)[0] for n in names})
    if tops != [top]:
        fault(name, f"unpacks into {', '.join(tops)}/, not {top}/")
    return tops[0] if len(tops) == 1 else top


def check_deb(release, name, data, row):
    made = check_made(release, name, data)
    path = os.path.join(release.dir, name)
    control = run("dpkg-deb", "-f", path, "Package", "Version", "Architecture").decode()
    fields = dict(line.split(": ", 1) for line in control.splitlines())
    wanted = {"Package": "fastastub", "Version": release.version, "Architecture": row["deb"]}
    for field, value in wanted.items():
        if fields.get(field) != value:
            fault(name, f"its {field} is {fields.get(field)}, not {value}")
    program = run("sh", "-c", 'dpkg-deb --fsys-tarfile "$1" | tar -xO ./usr/bin/fastastub', "sh", path)
    check_program(release, name, "usr/bin/fastastub", program, row, made and made["program"])


def check_rpm(release, name, data, row):
    made = check_made(release, name, data)
    path = os.path.join(release.dir, name)
    header = run("rpm", "-qp", "--qf", "%{NAME} %{VERSION} %{RELEASE} %{ARCH}", path,
                 stderr=subprocess.DEVNULL).decode()
    wanted = f"fastastub {release.version} 1 {row['rpm']}"
    if header != wanted:
        fault(name, f"its header says name, version, release and arch '{header}', not '{wanted}'")
    program = run("sh", "-c", 'rpm2cpio "$1" | cpio -i --quiet --to-stdout ./usr/bin/fastastub', "sh", path)
    # rpm installs only a package for this machine's CPU, so the package
    # tests unpack only that RPM; another CPU's program is the one in the
    # RPM its workflow made (check_made).
    reference = made and made["program"]
    if made and reference is None:
        reference = os.path.join(release.work, "programs", name)
        os.makedirs(os.path.dirname(reference), exist_ok=True)
        with open(reference, "wb") as f:
            f.write(run("sh", "-c", 'rpm2cpio "$1" | cpio -i --quiet --to-stdout ./usr/bin/fastastub',
                        "sh", f"build/{made['preset']}/{name}"))
    check_program(release, name, "usr/bin/fastastub", program, row, reference)


def check_archive(release, name, data, row):
    made = check_made(release, name, data)
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        members = {m.name.rstrip("/"): m for m in archive.getmembers()}
        top = top_folder(name, members, name[: -len(".tar.gz")])
        for member, path in ((f"{top}/LICENSE", "LICENSE"), (f"{top}/README.md", "README.md"),
                             (f"{top}/share/man/man1/fastastub.1", "src/fastastub.1")):
            if member not in members:
                fault(name, f"has no {member}")
            else:
                same_as_tree(name, member, archive.extractfile(member).read(), path)
        program = f"{top}/bin/fastastub"
        if program not in members:
            fault(name, f"has no {program}")
            return
        if members[program].mode & 0o777 != 0o755:
            fault(name, f"{program} has mode {members[program].mode & 0o777:04o}, not 0755")
        check_program(release, name, program, archive.extractfile(program).read(), row,
                      made and made["program"])


def check_zip(release, name, data, row):
    made = check_made(release, name, data)
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        names = sorted(archive.namelist())
        top = top_folder(name, names, name[: -len(".zip")])
        wanted = sorted(f"{top}/{n}" for n in ("LICENSE", "README.md", "fastastub.exe"))
        if names != wanted:
            fault(name, f"holds {names}, not {wanted}")
            return
        same_as_tree(name, f"{top}/LICENSE", archive.read(f"{top}/LICENSE"), "LICENSE")
        check_program(release, name, f"{top}/fastastub.exe", archive.read(f"{top}/fastastub.exe"), row,
                      made and made["program"])


def record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def check_wheel(release, name, data, row):
    version = release.version
    program = "fastastub.exe" if row["system"] == "Windows" else "fastastub"
    info = f"fastastub-{version}.dist-info"
    wanted = sorted(["fastastub/__init__.py", f"fastastub-{version}.data/scripts/{program}",
                     f"{info}/LICENSE", f"{info}/METADATA", f"{info}/WHEEL", f"{info}/RECORD"])
    with zipfile.ZipFile(io.BytesIO(data)) as wheel:
        names = sorted(wheel.namelist())
        if names != wanted:
            fault(name, f"holds {names}, not {wanted}")
            return
        # RECORD: every other file with its hash and size, itself without;
        # pip installs a wheel whose hashes are wrong without a word.
        record = {r[0]: r[1:] for r in csv.reader(io.StringIO(wheel.read(f"{info}/RECORD").decode()))}
        if sorted(record) != wanted:
            fault(name, f"its RECORD lists {sorted(record)}, not {wanted}")
        for member in wanted:
            content = wheel.read(member)
            line = ["", ""] if member.endswith("/RECORD") else [record_hash(content), str(len(content))]
            if record.get(member) != line:
                fault(name, f"its RECORD gives {member} as {record.get(member)}, not {line}")
        metadata = wheel.read(f"{info}/METADATA").decode()
        for field, value in (("Name", "fastastub"), ("Version", version)):
            stated = re.findall(rf"^{field}: (.*)$", metadata, re.M)
            if stated != [value]:
                fault(name, f"its METADATA gives {field} {stated}, not {value}")
        tags = re.findall(r"^Tag: (.*)$", wheel.read(f"{info}/WHEEL").decode(), re.M)
        wanted_tags = [f"py3-none-{tag}" for tag in row["wheel"]]
        if tags != wanted_tags:
            fault(name, f"its WHEEL gives the tags {tags}, not {wanted_tags}")
        same_as_tree(name, "fastastub/__init__.py", wheel.read("fastastub/__init__.py"),
                     "packaging/python/fastastub/__init__.py")
        same_as_tree(name, f"{info}/LICENSE", wheel.read(f"{info}/LICENSE"), "LICENSE")
        script = f"fastastub-{version}.data/scripts/{program}"
        mode = (wheel.getinfo(script).external_attr >> 16) & 0o777
        if mode != 0o755:
            fault(name, f"{script} has mode {mode:04o}, not 0755")
        check_program(release, name, script, wheel.read(script), row, release.portable.get(row["name"]))


def package_json(name, archive):
    try:
        return json.load(archive.extractfile("package/package.json"))
    except (KeyError, ValueError) as error:
        fault(name, f"has no readable package/package.json ({error})")
        return None


def check_npm(release, name, data, row):
    node_os, node_cpu = row["npm"]["os"], row["npm"]["cpu"]
    program = "fastastub.exe" if node_os == "win32" else "fastastub"
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        members = {m.name: m for m in archive.getmembers()}
        wanted = sorted(["package/LICENSE", "package/package.json", f"package/{program}"])
        if sorted(members) != wanted:
            fault(name, f"holds {sorted(members)}, not {wanted}")
            return
        manifest = package_json(name, archive)
        if manifest is not None:
            for field, value in (("name", f"fastastub-{node_os}-{node_cpu}"), ("version", release.version),
                                 ("os", [node_os]), ("cpu", [node_cpu, *row["npm"].get("emulated_on", [])]),
                                 ("files", [program])):
                if manifest.get(field) != value:
                    fault(name, f"its package.json gives {field} {manifest.get(field)}, not {value}")
        same_as_tree(name, "package/LICENSE", archive.extractfile("package/LICENSE").read(), "LICENSE")
        member = members[f"package/{program}"]
        if member.mode & 0o777 != 0o755:
            fault(name, f"package/{program} has mode {member.mode & 0o777:04o}, not 0755")
        check_program(release, name, f"package/{program}", archive.extractfile(member).read(), row,
                      release.portable.get(row["name"]))


def check_npm_main(release, name, data, row):
    # The tree's packaging/npm/fastastub/ as it is, with the licence and
    # the package.json that make_packages.py writes.
    tree = "packaging/npm/fastastub"
    sources = sorted(os.path.relpath(os.path.join(folder, file), tree)
                     for folder, _, files in os.walk(tree) for file in files)
    shipped = sorted(["package/LICENSE", "package/package.json"] + [f"package/{s}" for s in sources])
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        members = sorted(m.name for m in archive.getmembers())
        if members != shipped:
            fault(name, f"holds {members}, not {shipped}")
            return
        for source in sources:
            same_as_tree(name, f"package/{source}", archive.extractfile(f"package/{source}").read(),
                         f"{tree}/{source}")
        same_as_tree(name, "package/LICENSE", archive.extractfile("package/LICENSE").read(), "LICENSE")
        manifest = package_json(name, archive)
    if manifest is None:
        return
    platforms = {f"fastastub-{r['npm']['os']}-{r['npm']['cpu']}": release.version
                 for r in release.rows if r.get("npm")}
    # The WebAssembly build, which the command falls back to.
    platforms.update({f"fastastub-{r['name']}": release.version for r in release.rows if r["system"] == "WASI"})
    # Where a system runs another CPU's program, the package index.js takes.
    emulated = {f"{r['npm']['os']}-{cpu}": f"fastastub-{r['npm']['os']}-{r['npm']['cpu']}"
                for r in release.rows if r.get("npm") for cpu in r["npm"].get("emulated_on", [])}
    for field, value in (("name", "fastastub"), ("version", release.version), ("platformPackages", emulated)):
        if manifest.get(field) != value:
            fault(name, f"its package.json gives {field} {manifest.get(field)}, not {value}")
    # One optional dependency for each platform package, of this version.
    found = manifest.get("optionalDependencies") or {}
    for package in sorted(set(platforms) - set(found)):
        fault(name, f"its package.json has no optional dependency on {package}")
    for package in sorted(set(found) - set(platforms)):
        fault(name, f"its package.json has an optional dependency on {package}, which the table has no row for")
    for package in sorted(set(found) & set(platforms)):
        if found[package] != release.version:
            fault(name, f"its package.json asks for {package} {found[package]}, not {release.version}")


def check_cwl(release, name, data, row):
    reference = read("packaging/cwl/fastastub.cwl")
    if data != reference:
        fault(name, "is not the tree's packaging/cwl/fastastub.cwl, which the tests run: "
              + first_difference(data, reference))


def check_source(release, name, data, row):
    made = os.path.join(release.work, "source")
    os.makedirs(made, exist_ok=True)
    archive = run("/usr/bin/python3", "packaging/python/make_sdist.py", "HEAD", made).decode().strip()
    if archive != name or data != read(os.path.join(made, archive)):
        fault(name, f"is not git archive of the tree's commit {release.revision} with its PKG-INFO "
              "(as packaging/python/make_sdist.py writes it)")


def check_wasm(release, name, data, row):
    """The WebAssembly module: the very file its workflow made and tested
    under Node's WASI."""
    if data[:4] != b"\0asm":
        fault(name, "is not a WebAssembly module")
        return
    # wasm-ld drops the what(1) mark, which nothing reads: the module
    # states no version, and is held to its workflow's instead.
    check_made(release, name, data)


def check_npm_wasm(release, name, data, row):
    """npm's fallback package: the tree's runner and the release's module."""
    package = f"fastastub-{row['name']}"
    shipped = ["package/LICENSE", "package/README.md", "package/fastastub.wasm", "package/package.json",
               "package/run.js"]
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        members = sorted(m.name for m in archive.getmembers())
        if members != shipped:
            fault(name, f"holds {members}, not {shipped}")
            return
        for member in ("run.js", "README.md"):
            same_as_tree(name, f"package/{member}", archive.extractfile(f"package/{member}").read(),
                         f"packaging/npm/wasm/{member}")
        same_as_tree(name, "package/LICENSE", archive.extractfile("package/LICENSE").read(), "LICENSE")
        module = f"fastastub-{release.version}-{row['name']}.wasm"
        if archive.extractfile("package/fastastub.wasm").read() != read(os.path.join(release.dir, module)):
            fault(name, f"package/fastastub.wasm is not the release's {module}")
        manifest = package_json(name, archive)
    if manifest is not None:
        for field, value in (("name", package), ("version", release.version)):
            if manifest.get(field) != value:
                fault(name, f"its package.json gives {field} {manifest.get(field)}, not {value}")


def check_notes(release, name, data, row):
    # The section of this version, from its heading to the next.
    lines = read("CHANGELOG.md").decode().splitlines(keepends=True)
    section = []
    for line in lines:
        if line.startswith("## "):
            if section:
                break
            if line.startswith(f"## {release.version} "):
                section.append(line)
        elif section:
            section.append(line)
    if not section:
        fault(name, f"CHANGELOG.md has no section for {release.version}")
    elif data != "".join(section).encode():
        fault(name, f"is not the section of {release.version} in CHANGELOG.md: "
              + first_difference(data, "".join(section).encode()))


def check_sums(release, name, data, row):
    files = sorted((n for n in os.listdir(release.dir) if n not in ("SHA256SUMS", "SHA256SUMS.sig")),
                   key=lambda n: n.encode())
    lines = data.decode(errors="replace").splitlines()
    listed = []
    for line in lines:
        match = re.fullmatch(r"SHA256 \((.*)\) = ([0-9a-f]{64})", line)
        if not match:
            fault(name, f"has a line that is not in the BSD tag form: {line}")
            continue
        listed.append(match.group(1))
        path = os.path.join(release.dir, match.group(1))
        if os.path.isfile(path) and sha256(read(path)) != match.group(2):
            fault(name, f"the SHA-256 it gives for {match.group(1)} is not that file's")
    if listed != files:
        fault(name, f"lists {sorted(set(listed) - set(files))} that are not there and "
                    f"leaves out {sorted(set(files) - set(listed))}" if set(listed) != set(files)
              else "does not list the files in C order")


def check_signature(release, name, data, row):
    # signify's embedded form: a comment, the signature, then the list.
    lines = data.split(b"\n", 2)
    if len(lines) < 3 or not lines[0].startswith(b"untrusted comment:"):
        fault(name, "is not a signify signature with the list inside")
    elif lines[2] != read(os.path.join(release.dir, "SHA256SUMS")):
        fault(name, "the list it signs is not SHA256SUMS")


def check_sbom(release, name, data, row):
    try:
        sbom = json.loads(data)
    except ValueError as error:
        fault(name, f"is not JSON: {error}")
        return
    version = release.version
    if (sbom.get("spdxVersion"), sbom.get("dataLicense"), sbom.get("SPDXID"), sbom.get("name")) != \
            ("SPDX-2.3", "CC0-1.0", "SPDXRef-DOCUMENT", f"fastastub-{version}"):
        fault(name, "is not the SPDX 2.3 document of this release")
    packages = sbom.get("packages", [])
    source = [p for p in packages if p.get("SPDXID") == "SPDXRef-Source"]
    if len(source) != 1 or source[0].get("sourceInfo") != f"git commit {release.revision}":
        fault(name, f"does not name the tree's commit {release.revision} as the source")
    for package in packages:
        if package.get("versionInfo") != version:
            fault(name, f"{package.get('SPDXID')} is of version {package.get('versionInfo')}, not {version}")
    by_file = {}
    for package in packages:
        if "packageFileName" in package:
            by_file.setdefault(package["packageFileName"], []).append(package)
    described = [n for n, (kind, _) in release.entries.items() if kind not in ("notes", "sums", "signature", "sbom")]
    for extra in sorted(set(by_file) - set(described)):
        fault(name, f"has an entry for {extra}, which the release does not hold")
    for file in described:
        entries = by_file.get(file, [])
        if len(entries) != 1:
            fault(name, f"has {len(entries)} entries for {file}, not one")
            continue
        entry = entries[0]
        path = os.path.join(release.dir, file)
        if not os.path.isfile(path):
            continue
        sum_ = sha256(read(path))
        if entry.get("checksums") != [{"algorithm": "SHA256", "checksumValue": sum_}]:
            fault(name, f"the SHA-256 it gives for {file} is not that file's")
        kind, row = release.entries[file]
        licence = "MIT AND GPL-2.0-only" if kind == "shell-image" else "MIT"
        if (entry.get("licenseDeclared"), entry.get("licenseConcluded")) != (licence, licence):
            fault(name, f"the licence it gives for {file} is not {licence}")
        purl = (entry.get("externalRefs") or [{}])[0].get("referenceLocator")
        wanted = expected_purl(release, kind, row, file, sum_)
        if purl != wanted:
            fault(name, f"the purl it gives for {file} is {purl}, not {wanted}")
    ids = [p.get("SPDXID") for p in packages if p.get("SPDXID") != "SPDXRef-Source"]
    if sorted(sbom.get("documentDescribes", [])) != sorted(ids):
        fault(name, "documentDescribes does not name every file's entry")


def expected_purl(release, kind, row, file, sum_):
    version = release.version
    if kind == "deb":
        return f"pkg:deb/fastastub/fastastub@{version}?arch={row['deb']}"
    if kind == "rpm":
        return f"pkg:rpm/fastastub/fastastub@{version}-1?arch={row['rpm']}"
    if kind == "wheel":
        return f"pkg:pypi/fastastub@{version}?file_name={file}"
    if kind in ("npm", "npm-main", "npm-wasm"):
        return f"pkg:npm/{file[: -len('-' + version + '.tgz')]}@{version}"
    if kind in ("cwl", "wasm"):
        return f"pkg:generic/fastastub@{version}?file_name={file}"
    if kind in ("source", "archive", "zip"):
        return f"pkg:generic/fastastub@{version}?checksum=sha256:{sum_}"
    # The images: by the digest of their index, and their tag.
    with tarfile.open(os.path.join(release.dir, file)) as archive:
        digest = json.load(archive.extractfile("index.json"))["manifests"][0]["digest"]
    tag = version + ("-shell" if kind == "shell-image" else "")
    return f"pkg:oci/fastastub@{digest.replace(':', '%3A')}?tag={tag}"


CHECKS = {"notes": check_notes, "sums": check_sums, "signature": check_signature, "sbom": check_sbom,
          "source": check_source, "cwl": check_cwl, "npm-main": check_npm_main, "deb": check_deb,
          "rpm": check_rpm, "archive": check_archive, "zip": check_zip, "wheel": check_wheel,
          "npm": check_npm, "wasm": check_wasm, "npm-wasm": check_npm_wasm, "image": None, "shell-image": None}


# The README's package table: the platforms the image rows name and the
# tags of the Windows wheels; and the C library its Install section says
# the programs link, musl but on the CPUs it names.


def check_readme(release):
    text = read("README.md").decode()
    image = re.search(r"^\| `fastastub-[^`]*-oci\.tar` \| (.*)$", text, re.M)
    platforms = [r["oci"] for r in release.rows if r.get("oci")]
    named = re.findall(r"linux/[a-z0-9/]+", image.group(1)) if image else []
    if named != platforms:
        fault("README.md", f"the image's row names the platforms {named}, not the table's {platforms}")
    shell = re.search(r"^\| `fastastub-[^`]*-shell-oci\.tar` \| (.*)$", text, re.M)
    without = [r["oci"] for r in release.rows if r.get("oci") and not r.get("busybox")]
    named = re.findall(r"linux/[a-z0-9/]+", shell.group(1)) if shell else []
    if named != without:
        fault("README.md", f"the shell image's row names {named} as left out, not the table's {without}")
    wheel = re.search(r"^\| `fastastub-[^`]*\.whl` \| (.*)$", text, re.M)
    for r in release.rows:
        if r["system"] == "Windows" and r.get("wheel"):
            for tag in r["wheel"]:
                if not wheel or f"`{tag}`" not in wheel.group(1):
                    fault("README.md", f"the wheel row does not name the {r['name']} wheel's tag `{tag}`")
    glibc = [r["deb"] for r in release.rows if r["system"] == "Linux" and r["portable_libc"] != "musl"]
    phrase = "linked with musl on every CPU"
    if glibc:
        phrase += " but " + " and ".join(filter(None, [", ".join(glibc[:-1]), glibc[-1]])) + ","
    if phrase not in " ".join(text.split()):
        fault("README.md", f"its Install section does not say the programs are {phrase!r}")


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__.split("\n\n")[0])
    release = Release(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3:])
    release.revision = run("git", "rev-parse", "HEAD").decode().strip()
    release.entries = release.expected()
    found = set(os.listdir(release.dir))
    for name in sorted(set(release.entries) - found):
        fault(name, "is not in the release, which tests/release/manifest.txt says it holds")
    for name in sorted(found - set(release.entries)):
        fault(name, "is in the release, which tests/release/manifest.txt does not name")
    for name, (kind, row) in release.entries.items():
        if name not in found or CHECKS[kind] is None:
            continue
        try:
            CHECKS[kind](release, name, read(os.path.join(release.dir, name)), row)
        except (subprocess.CalledProcessError, tarfile.TarError, zipfile.BadZipFile, OSError,
                EOFError, gzip.BadGzipFile) as error:
            fault(name, f"cannot be read: {error}")
    check_readme(release)

    images = []
    for row in release.rows:
        if row.get("oci"):
            images.append({"platform": row["oci"], "name": row["name"], "emulator": row["emulator"] or "",
                           "shell": row.get("busybox") is not None,
                           "program": os.path.abspath(release.portable.get(row["name"]) or "")})
    os.makedirs(release.work, exist_ok=True)
    with open(os.path.join(release.work, "release.json"), "w", encoding="utf-8") as f:
        json.dump({"version": release.version, "date": release.date, "revision": release.revision,
                   "platforms": images}, f, indent=2)
    for line in faults:
        print(f"{sys.argv[0]}: {line}", file=sys.stderr)
    if faults:
        sys.exit(1)
    print(f"{len(release.entries)} files, each as tests/release/manifest.txt names it and as its maker made it")


if __name__ == "__main__":
    main()
