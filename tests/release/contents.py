#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""usage: contents.py [--unsigned] RELEASE_DIR WORK_DIR PRESET...

Run by tests/release/check from the top of the tree, once the PRESETs'
package workflows have run here: opens every file of RELEASE_DIR and holds it
to what the tree and those builds say it must be, building nothing and
running nothing of the release.
  - the names: exactly those of tests/release/manifest.txt, filled in from
    cmake/targets.json and the version (with --unsigned, but the signature);
  - each kind of file, whole, to its expectations in tests/release/expected/
    (their README says how they read): every key of each package.json, image
    index, manifest and configuration, and of the SBOM; every line of WHEEL,
    METADATA, RECORD, a .deb's control files and an RPM's header; each
    member of each archive, layer and package with its type, mode, owner
    and time, and where its bytes come from. Sizes, digests and checksums
    are worked out from the bytes;
  - SHA256SUMS: every other file but its signature, in the BSD tag form,
    with its SHA-256; the signed list in SHA256SUMS.sig the same;
  - the notes: the section of CHANGELOG.md of this version, byte for byte;
  - each program: of the row's CPU (its ELF or PE header against the row's
    triple), marking this version (what(1)), and byte for byte the program
    that its workflow tested (the one the package tests unpacked,
    build/PRESET/tests/package/; for the wheels, npm packages and images,
    that of the row's portable archive); each .deb, RPM, archive and zip is
    also the very file its workflow made;
  - the CWL descriptions: the tree's packaging/cwl/ files, byte for
    byte; the source archive: git archive of the tree's commit, as the maker
    writes it;
  - the README's package table: the platforms and wheel tags it names, and
    the CPUs whose programs do not link musl.
Every fault is named with its file and reason; the status is 1 when there
is one. WORK_DIR/release.json tells tests/release/images what each image
platform must hold: [{platform, name, emulator, shell, program}].
"""

import base64
import calendar
import functools
import gzip
import hashlib
import io
import json
import os
import re
import stat
import subprocess
import sys
import tarfile
import time
import zipfile
from xml.etree import ElementTree

faults = []


def fault(name, why):
    faults.append(f"{name}: {why}")


def faults_of(name):
    return [f for f in faults if f.startswith(f"{name}: ")]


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
        summaries = {facts["summary"] for facts in self.facts.values()}
        if len(summaries) != 1:
            sys.exit(f"contents.py: the builds give the summaries {sorted(summaries)}")
        self.summary = summaries.pop()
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

    def values(self, row, **extra):
        """What the expectations are filled in with, for ROW (or none)."""
        return {"version": self.version, "summary": self.summary, "date": iso(self.date), "epoch": self.date,
                "revision": self.revision, "row": row or {}, **extra}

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


# The expectations: tests/release/expected/, one file for each kind of file
# (its README says how they read), filled in from the release and a row.
EXPECTED = "tests/release/expected"
PLACEHOLDER = re.compile(r"\{([a-z][a-z0-9_.]*(?:\[\])?|file:[^{}]+)\}")
# What the check works out from the bytes itself, so that the expectation
# stands for any value of its form.
WILDCARDS = {"digest": "[0-9a-f]{64}"}
SIZE = "{size}"


class Like:
    """A string of an expectation that holds a wildcard: it matches any
    string of its form."""

    def __init__(self, template, pattern):
        self.template, self.pattern = template, re.compile(pattern, re.S)

    def matches(self, found):
        return isinstance(found, str) and self.pattern.fullmatch(found) is not None

    def __str__(self):
        return self.template

    def __repr__(self):
        return json.dumps(self.template)


def expectation_lines(file):
    """The lines of expected/FILE after the comments that open it."""
    with open(os.path.join(EXPECTED, file), encoding="utf-8") as f:
        lines = f.read().splitlines(keepends=True)
    start = 0
    while start < len(lines) and lines[start].startswith("#"):
        start += 1
    return lines[start:]


def lookup(values, name, where):
    if name in values:
        return values[name]
    item = values.get("row")
    for part in name.split("."):
        if not isinstance(item, dict) or part not in item:
            sys.exit(f"contents.py: {where} names {{{name}}}, which has no value here")
        item = item[part]
    return item


def fill_string(template, values, where):
    """TEMPLATE filled in: a value of any type where it is only one name,
    a Like where it holds a wildcard, else a string."""
    match = PLACEHOLDER.fullmatch(template)
    if template == SIZE:
        return SIZE
    if match and match.group(1) not in WILDCARDS:
        return lookup(values, match.group(1), where)
    pattern, text, wild, at = "", "", False, 0
    for match in PLACEHOLDER.finditer(template):
        literal = template[at:match.start()]
        pattern, text = pattern + re.escape(literal), text + literal
        name = match.group(1)
        if name in WILDCARDS:
            pattern, wild = pattern + WILDCARDS[name], True
            text += match.group(0)
        else:
            value = str(lookup(values, name, where))
            pattern, text = pattern + re.escape(value), text + value
        at = match.end()
    pattern, text = pattern + re.escape(template[at:]), text + template[at:]
    return Like(text, pattern) if wild else text


def fill_json(template, values, where):
    if isinstance(template, str):
        return fill_string(template, values, where)
    if isinstance(template, dict):
        filled = {}
        for key, value in template.items():
            value = fill_json(value, values, where)
            if value is not None:  # a name that stands for nothing: no key
                filled[fill_string(key, values, where)] = value
        return filled
    if isinstance(template, list):
        filled = []
        for item in template:
            each = re.fullmatch(r"\{each ([a-z_]+)\}", next(iter(item), "")) if isinstance(item, dict) else None
            if each is None:
                filled.append(fill_json(item, values, where))
                continue
            for one in values["each"][each.group(1)]:
                value = fill_json(item[each.group(0)], {**values, **one}, where)
                filled.extend(value) if isinstance(value, list) else filled.append(value)
        return filled
    return template


def expected_json(file, values):
    return fill_json(json.loads("".join(expectation_lines(file))), values, f"{EXPECTED}/{file}")


def expected_text(file, values):
    """The lines of expected/FILE filled in, each a string or a Like."""
    where = f"{EXPECTED}/{file}"
    lines = []
    for line in expectation_lines(file):
        whole = re.fullmatch(r"\{file:([^{}]+)\}\n?", line)
        each_item = re.match(r"\{each ([a-z_]+)\}", line)
        each = re.search(r"\{([a-z_.]+)\[\]\}", line)
        if each_item:
            for one in values["each"][each_item.group(1)]:
                lines.append(fill_string(line[each_item.end():], {**values, **one}, where))
        elif whole:
            with open(whole.group(1), encoding="utf-8") as f:
                lines.extend(f.read().splitlines(keepends=True))
        elif each:
            for item in lookup(values, each.group(1), where):
                lines.append(fill_string(line.replace(each.group(0), str(item)), values, where))
        else:
            lines.append(fill_string(line, values, where))
    return lines


def matches(found, wanted):
    if isinstance(wanted, Like):
        return wanted.matches(found)
    if wanted is SIZE:
        return type(found) is int and found >= 0
    if isinstance(wanted, dict):
        return isinstance(found, dict) and found.keys() == wanted.keys() and \
            all(matches(found[k], wanted[k]) for k in wanted)
    if isinstance(wanted, list):
        return isinstance(found, list) and len(found) == len(wanted) and \
            all(matches(f, w) for f, w in zip(found, wanted))
    return type(found) is type(wanted) and found == wanted


def shown(value, limit=200):
    text = repr(value) if isinstance(value, Like) or value is SIZE else json.dumps(value, default=repr)
    return text if len(text) <= limit else text[:limit] + "…"


def differences(found, wanted, path):
    """Where FOUND parts from WANTED, as phrases: every key, both ways."""
    if isinstance(wanted, dict) and isinstance(found, dict):
        phrases = [f"{path}.{k} is {shown(found[k])}, which is not expected" for k in found if k not in wanted]
        phrases += [f"{path}.{k} is missing (expected {shown(wanted[k])})" for k in wanted if k not in found]
        for k in wanted:
            if k in found:
                phrases += differences(found[k], wanted[k], f"{path}.{k}")
        return phrases
    if isinstance(wanted, list) and isinstance(found, list):
        if len(found) == len(wanted):
            return [p for i, (f, w) in enumerate(zip(found, wanted)) for p in differences(f, w, f"{path}[{i}]")]
        extra = [f for f in found if not any(matches(f, w) for w in wanted)]
        missing = [w for w in wanted if not any(matches(f, w) for f in found)]
        return [f"{path} has {len(found)} items, not {len(wanted)}"
                + "".join(f"; {shown(f)} is not expected" for f in extra[:3])
                + "".join(f"; {shown(w)} is missing" for w in missing[:3])]
    if matches(found, wanted):
        return []
    return [f"{path or 'it'} is {shown(found)}, not {shown(wanted)}"]


def hold_json(name, member, found, wanted, file):
    for phrase in differences(found, wanted, ""):
        fault(name, f"{member + ': ' if member else ''}{phrase.lstrip('.')} (expected/{file})")


def hold_text(name, member, data, wanted, file):
    found = data.decode(errors="replace").splitlines(keepends=True)
    for number, (line, want) in enumerate(zip(found, wanted), 1):
        if not matches(line, want):
            fault(name, f"{member}: line {number} reads {line!r}, not {str(want)!r} (expected/{file})")
            return
    if len(found) != len(wanted):
        rest = found[len(wanted):] or wanted[len(found):]
        fault(name, f"{member} has {len(found)} lines, not {len(wanted)} (expected/{file}): "
              f"{'not expected' if len(found) > len(wanted) else 'missing'}: {str(rest[0])!r}")


def hold_expected(name, member, data, file, values):
    """MEMBER's bytes DATA, held to expected/FILE filled in with VALUES."""
    if file.endswith(".json"):
        try:
            found = json.loads(data)
        except ValueError as error:
            fault(name, f"{member} is not JSON: {error}")
            return
        hold_json(name, member, found, expected_json(file, values), file)
    else:
        hold_text(name, member, data, expected_text(file, values), file)


def iso(epoch):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))


def tar_entry(member, content):
    """A tar member as the listings write it: (type and mode, owner, time,
    path), and a reader of its bytes."""
    kind = {tarfile.DIRTYPE: "d", tarfile.SYMTYPE: "l", tarfile.LNKTYPE: "h", tarfile.CHRTYPE: "c",
            tarfile.BLKTYPE: "b", tarfile.FIFOTYPE: "p"}.get(member.type, "-" if member.isreg() else "?")
    owner = f"{member.uid}{':' + member.uname if member.uname else ''}/" \
            f"{member.gid}{':' + member.gname if member.gname else ''}"
    path = member.name + ("/" if member.isdir() else "")
    if member.issym() or member.islnk():
        path += f" -> {member.linkname}"
    if member.pax_headers:
        path += f" (pax {json.dumps(member.pax_headers, sort_keys=True)})"
    when = iso(member.mtime) if member.mtime == int(member.mtime) else str(member.mtime)
    return (kind + stat.filemode(member.mode)[1:], owner, when, path), content


def tar_entries(archive):
    return [tar_entry(m, (lambda m=m: archive.extractfile(m).read()) if m.isreg() else None)
            for m in archive.getmembers()]


def hold_listing(name, file, values, entries, sources, ordered=True):
    """ENTRIES (each ((mode, owner, time, path), reader)) held to the
    listing expected/FILE (in order, where ORDERED), and each member's
    bytes to its source:
    a handler of SOURCES (by the source's name, or its part before a
    colon, given the path, the bytes and the rest), an expectation, or a
    file of the tree."""
    where = f"{EXPECTED}/{file}"
    listed = []
    for line in expectation_lines(file):
        fields = line.split()
        if len(fields) not in (4, 5):
            sys.exit(f"contents.py: {where}: a line that is not MODE OWNER TIME PATH [SOURCE]: {line.strip()}")
        listed.append(([fill_string(f, values, where) for f in fields[:4]], fields[4] if len(fields) == 5 else None))
    by_path = {str(fields[3]): (fields, source) for fields, source in listed if not isinstance(fields[3], Like)}
    patterns = [(fields, source) for fields, source in listed if isinstance(fields[3], Like)]
    seen = []
    for (found, reader) in entries:
        entry = by_path.get(found[3]) or next((p for p in patterns if p[0][3].matches(found[3])), None)
        if entry is None:
            fault(name, f"holds {found[3]} ({' '.join(found[:3])}), which expected/{file} does not list")
            continue
        fields, source = entry
        seen.append(str(fields[3]))
        if not all(matches(f, w) for f, w in zip(found, fields)):
            fault(name, f"{found[3]} is {' '.join(found[:3])}, not {' '.join(map(str, fields[:3]))} "
                  f"(expected/{file})")
        if source is None or reader is None:
            if source is not None:
                fault(name, f"{found[3]} is not a file")
            continue
        data = reader()
        kind, _, rest = source.partition(":")
        if kind == "expected":
            hold_expected(name, found[3], data, rest, values)
        elif source in sources or kind in sources:
            handler = sources.get(source) or sources[kind]
            handler(found[3], data, rest)
        elif os.path.isfile(source):
            same_as_tree(name, found[3], data, source)
        else:
            sys.exit(f"contents.py: {where} gives {source} as a source, which is no file of the tree")
    for path in by_path:
        if path not in seen:
            fault(name, f"has no {path}, which expected/{file} lists")
    order = [str(fields[3]) for fields, _ in listed if str(fields[3]) in seen]
    if ordered and [p for p in seen if p in by_path] != [p for p in order if p in by_path]:
        fault(name, f"its members are not in the order expected/{file} lists them")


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


def check_cwl(release, name, data, row):
    reference = read(f"packaging/cwl/{name}")
    if data != reference:
        fault(name, f"is not the tree's packaging/cwl/{name}, which the tests run: "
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


def record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def program_name(row):
    return "fastastub.exe" if row["system"] == "Windows" else "fastastub"


def check_wheel(release, name, data, row):
    values = release.values(row, program=program_name(row))
    with zipfile.ZipFile(io.BytesIO(data)) as wheel:
        infos = wheel.infolist()
        entries = []
        for info in infos:
            mode = stat.filemode(info.external_attr >> 16) if info.create_system == 3 else "?" * 10
            path = info.filename
            if info.extra or info.comment:
                path += f" (extra {info.extra.hex()}, comment {info.comment!r})"
            entries.append(((mode, "-", iso(calendar.timegm(info.date_time + (0, 0, -1))), path),
                            lambda info=info: wheel.read(info)))

        # RECORD: every other member with its hash and size, itself without;
        # pip installs a wheel whose hashes are wrong without a word.
        def record(path, content, _):
            wanted = "".join(f"{i.filename},{record_hash(wheel.read(i))},{i.file_size}\n"
                             for i in infos if i.filename != path) + f"{path},,\n"
            hold_text(name, path, content, wanted.splitlines(keepends=True), "wheel-files.txt")

        hold_listing(name, "wheel-files.txt", values, entries, {
            "RECORD": record,
            "program": lambda path, content, _: check_program(release, name, path, content, row,
                                                              release.portable.get(row["name"]))})
        if wheel.comment:
            fault(name, f"has the zip comment {wheel.comment!r}")


def check_npm_tarball(release, name, data, kind, values, sources):
    """An npm package: its members held to expected/KIND-files.txt, in
    any order (npm pack's own, which differs by name), its package.json to
    expected/KIND.json."""
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        hold_listing(name, f"{kind}-files.txt", values, tar_entries(archive), sources, ordered=False)


def check_npm(release, name, data, row):
    node = row["npm"]
    values = release.values(row, program="fastastub.exe" if node["os"] == "win32" else "fastastub",
                            npm_cpus=[node["cpu"], *node.get("emulated_on", [])])
    check_npm_tarball(release, name, data, "npm", values, {
        "program": lambda path, content, _: check_program(release, name, path, content, row,
                                                          release.portable.get(row["name"]))})


def check_npm_main(release, name, data, row):
    optional = {f"fastastub-{r['npm']['os']}-{r['npm']['cpu']}": release.version
                for r in release.rows if r.get("npm")}
    # The WebAssembly build, which the command falls back to.
    optional.update({f"fastastub-{r['name']}": release.version for r in release.rows if r["system"] == "WASI"})
    # Where a system runs another CPU's program, the package index.js takes.
    emulated = {f"{r['npm']['os']}-{cpu}": f"fastastub-{r['npm']['os']}-{r['npm']['cpu']}"
                for r in release.rows if r.get("npm") for cpu in r["npm"].get("emulated_on", [])}
    values = release.values(None, optional_dependencies=dict(sorted(optional.items())),
                            platform_packages=dict(sorted(emulated.items())))
    check_npm_tarball(release, name, data, "npm-main", values, {})


def check_npm_wasm(release, name, data, row):
    module = f"fastastub-{release.version}-{row['name']}.wasm"

    def same_module(path, content, _):
        if content != read(os.path.join(release.dir, module)):
            fault(name, f"{path} is not the release's {module}")
    check_npm_tarball(release, name, data, "npm-wasm", release.values(row), {"module": same_module})


def ar_entries(data):
    """The members of an ar archive (a .deb), as the listings write them."""
    if data[:8] != b"!<arch>\n":
        raise EOFError("not an ar archive")
    entries, at = [], 8
    while at < len(data):
        header = data[at:at + 60]
        if len(header) < 60 or header[58:60] != b"`\n":
            raise EOFError("a broken ar header")
        fields = header[:58].decode("ascii", "replace")
        path, mtime, uid, gid = fields[:16].rstrip().rstrip("/"), fields[16:28], fields[28:34], fields[34:40]
        mode, size = int(fields[40:48].strip() or "0", 8), int(fields[48:58])
        content = data[at + 60:at + 60 + size]
        entries.append(((stat.filemode(mode), f"{uid.strip()}/{gid.strip()}", iso(int(mtime)), path),
                        lambda content=content: content))
        at += 60 + size + size % 2
    return entries


def check_deb(release, name, data, row):
    made = check_made(release, name, data)
    path = os.path.join(release.dir, name)
    files = run("sh", "-c", 'dpkg-deb --fsys-tarfile "$1"', "sh", path)
    with tarfile.open(fileobj=io.BytesIO(files)) as fsys:
        members = fsys.getmembers()
        # As CPack counts it: the bytes of each file, and of each folder as
        # the build's file system gives it, 4096.
        size = sum(m.size for m in members if m.isreg()) + 4096 * sum(m.isdir() for m in members)
        md5sums = "".join(f"{hashlib.md5(fsys.extractfile(m).read()).hexdigest()}  {m.name[2:]}\n"
                          for m in members if m.isreg())
        program = fsys.extractfile("./usr/bin/fastastub").read()
    values = release.values(row, installed_size=(size + 1023) // 1024)
    control = run("sh", "-c", 'dpkg-deb --ctrl-tarfile "$1"', "sh", path)
    with tarfile.open(fileobj=io.BytesIO(control)) as archive:
        hold_listing(name, "deb-files.txt", values, ar_entries(data) + tar_entries(archive), {
            "control": lambda *_: None, "data": lambda *_: None,
            "md5sums": lambda member, content, _: hold_text(name, member, content,
                                                            md5sums.splitlines(keepends=True), "deb-files.txt")})
    check_program(release, name, "usr/bin/fastastub", program, row, made and made["program"])


def rpm_header(path):
    """The RPM's header as rpm -qp --xml gives it: (tag, [values])."""
    root = ElementTree.fromstring(run("rpm", "-qp", "--xml", path, stderr=subprocess.DEVNULL))
    return [(tag.get("name"), [(value.text or "").strip("\n") if value.tag != "base64"
                               else (value.text or "").strip() for value in tag]) for tag in root]


def cpio_files(data):
    """The files of a cpio archive (newc), by path: their bytes."""
    files, at = {}, 0
    while True:
        header = data[at:at + 110]
        if header[:6] not in (b"070701", b"070702"):
            raise EOFError("a broken cpio header")
        fields = [int(header[6 + 8 * i:14 + 8 * i], 16) for i in range(13)]
        mode, size, name_size = fields[1], fields[6], fields[11]
        name = data[at + 110:at + 110 + name_size - 1].decode()
        at += (110 + name_size + 3) // 4 * 4
        if name == "TRAILER!!!":
            return files
        files[name.removeprefix(".")] = data[at:at + size] if stat.S_ISREG(mode) else None
        at += (size + 3) // 4 * 4


# ls -l's modes, back to the numbers that a header keeps.
MODES = {stat.filemode(kind | bits): kind | bits
         for kind in (stat.S_IFREG, stat.S_IFDIR, stat.S_IFLNK) for bits in range(0o10000)}
# rpm's letters for a file's flags (%{FILEFLAGS:fflags}), by their bits: a
# bit without a letter is in no expected value, and fails.
FILE_FLAGS = {"c": 1, "d": 2, "m": 8, "n": 16, "s": 32, "g": 64, "l": 128, "r": 256, "a": 4096}


def rpm_listing(release):
    """What each RPM installs, in its header's order, as the [RPM] section
    of tests/package/files.txt lists it for the package tests (which hold
    each RPM's file list to it): (mode, flags, time, path)."""
    where, section, listed = "tests/package/files.txt", None, []
    with open(where, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                section = line.split()[0]
                continue
            if section != "[RPM]":
                continue
            mode, marks, when, path = line.split(" ", 3)
            if mode not in MODES or set(marks) - FILE_FLAGS.keys():
                sys.exit(f"contents.py: {where}: a mode or a mark that this check does not read: {line}")
            listed.append((MODES[mode], sum(FILE_FLAGS[mark] for mark in marks),
                           release.date if when == "EPOCH" else int(when), path))
    if not listed:
        sys.exit(f"contents.py: {where} has no [RPM] section")
    return listed


@functools.cache
def rpm_class(data):
    """What rpm records as the class of a file of these bytes: file(1)'s
    answer with the flags rpmbuild gives libmagic (into compressed files,
    no search for text tokens)."""
    return run("file", "-b", "-z", "-e", "tokens", "-", input=data).decode().strip()


def rpm_color(data):
    """rpm's color of a file: 1 for a 32-bit ELF file, 2 for a 64-bit one
    (the values of ELF's class byte), else 0."""
    return data[4] if data[:4] == b"\x7fELF" and data[4] in (1, 2) else 0


def check_rpm(release, name, data, row):
    made = check_made(release, name, data)
    path = os.path.join(release.dir, name)
    # The lead, the signature header (padded to 8 bytes), then the header
    # and the payload that the signature's digests are of.
    def header_end(at):
        count, size = int.from_bytes(data[at + 8:at + 12], "big"), int.from_bytes(data[at + 12:at + 16], "big")
        return at + 16 + 16 * count + size
    signed = (header_end(96) + 7) // 8 * 8
    payload_at = header_end(signed)
    # rpm2cpio reads any compressor: a payload packed otherwise than the
    # header says still shows as that header line.
    payload = run("rpm2cpio", path)
    files = cpio_files(payload)
    header = rpm_header(path)
    tags = dict(header)
    paths = [tags["Dirnames"][int(i)] + base for i, base in zip(tags.get("Dirindexes", []), tags.get("Basenames", []))]
    contents = [files.get(p) for p in paths]
    program = files.get("/usr/bin/fastastub") or b""
    macros = run("rpm", f"--target={row['rpm']}-linux", "--eval", "%{optflags}\n%{_isa}\n%{_target_platform}").decode()
    optflags, isa, platform = macros.splitlines()
    values = release.values(
        row, summary_capitalized=release.summary[:1].upper() + release.summary[1:],
        sigsize=len(data) - signed,
        sigmd5=base64.b64encode(hashlib.md5(data[signed:]).digest()).decode(),
        sha1header=hashlib.sha1(data[signed:payload_at]).hexdigest(), sha256header=sha256(data[signed:payload_at]),
        archivesize=len(payload), payloaddigest=sha256(data[payload_at:]), payloaddigestalt=sha256(payload),
        optflags=optflags, isa=isa, target_platform=platform, program_class=rpm_class(program))
    # Each installed file's values: those files.txt lists, the rest worked
    # out from its bytes in the payload; its class is its place among the
    # classes that the expectation's Classdict lines give.
    where = f"{EXPECTED}/rpm-header.txt"
    classes = [str(fill_string(line[len("Classdict: "):].rstrip("\n"), values, where))
               for line in expectation_lines("rpm-header.txt") if line.startswith("Classdict: ")]
    listing = rpm_listing(release)
    dirnames = list(dict.fromkeys(path.rpartition("/")[0] + "/" for *_, path in listing))
    each_file = []
    for number, (mode, flags, mtime, path) in enumerate(listing, 1):
        folder, _, base = path.rpartition("/")
        content = files.get(path)
        kind = "directory" if stat.S_ISDIR(mode) else rpm_class(content) if content is not None else None
        if kind is not None and kind not in classes:
            fault(name, f"{path} is of the class {kind!r}, which no Classdict line of expected/rpm-header.txt gives")
        each_file.append({
            "filemode": mode, "fileflags": flags, "filemtime": mtime, "fileinode": number,
            "dirindex": dirnames.index(folder + "/"), "basename": base,
            "filesize": len(content) if content is not None else 0,
            "filedigest": sha256(content) if content is not None else "",
            "filecolor": rpm_color(content or b""),
            "fileclass": classes.index(kind) if kind in classes else -1})
    values.update(dirnames=dirnames, files_size=sum(f["filesize"] for f in each_file), each={"file": each_file})
    # A value of several lines goes on as lines that start with a space, as
    # in a Debian control file, an empty one as " .".
    lines = [f"{tag}: " + value.replace("\n\n", "\n.\n").replace("\n", "\n ") + "\n"
             for tag, tag_values in header for value in tag_values]
    wanted = expected_text("rpm-header.txt", values)
    # Tag by tag, so that an added scriptlet or dependency is named as
    # such, whatever else differs.
    def by_tag(lines):
        tags = {}
        for line in "".join(map(str, lines)).replace("\n ", "\x00").splitlines():
            tag, _, value = line.partition(": ")
            tags.setdefault(tag, []).append(value.replace("\x00", "\n "))
        return tags
    found_tags, wanted_tags = by_tag(lines), by_tag(wanted)
    for tag in sorted(found_tags.keys() - wanted_tags.keys()):
        fault(name, f"its header has the tag {tag} ({shown(found_tags[tag])}), which is not expected "
              "(expected/rpm-header.txt)")
    for tag in sorted(wanted_tags.keys() - found_tags.keys()):
        fault(name, f"its header has no tag {tag} (expected/rpm-header.txt)")
    for tag in sorted(found_tags.keys() & wanted_tags.keys()):
        if found_tags[tag] != wanted_tags[tag]:
            fault(name, f"its header's {tag} is {shown(found_tags[tag])}, not {shown(wanted_tags[tag])} "
                  "(expected/rpm-header.txt)")
    if not faults_of(name) and "".join(lines) != "".join(map(str, wanted)):
        fault(name, "its header's tags are not in the order expected/rpm-header.txt gives them")
    missing = sorted(set(p for p, c in zip(paths, contents) if c is None) - set(f for f, c in files.items() if c is None))
    if sorted(files) != sorted(paths) or missing:
        fault(name, f"its payload holds {sorted(files)}, not the header's {sorted(paths)}")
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


def oci_platform(row):
    _, architecture, variant = (row["oci"].split("/") + [None])[:3]
    return {"oci_architecture": architecture, "oci_variant": variant}


def busybox_file(row, path):
    """PATH in the busybox-static .deb the row pins, as packaging/release
    takes it (scripts/lib.bash's read_busybox)."""
    cache = os.environ.get("FASTASTUB_DEB_CACHE", "/var/cache/fastastub/debs")
    deb = os.path.join(cache, f"busybox-static_{row['busybox']['version'].replace(':', '%3a')}_{row['deb']}.deb")
    if sha256(read(deb)) != row["busybox"]["sha256"]:
        sys.exit(f"contents.py: {deb} is not the busybox-static that cmake/targets.json pins")
    return run("sh", "-c", 'dpkg-deb --fsys-tarfile "$1" | tar -xO "./$2"', "sh", deb, path)


def check_image(release, name, data, row, kind):
    """An image's archive: an OCI layout, each of its documents held to its
    expectation, every blob reached by a digest and a size that are its
    own, and each platform's one layer to its listing."""
    shell = kind == "shell-image"
    rows = [r for r in release.rows if r.get("oci") and (r.get("busybox") or not shell)]
    values = release.values(None, tag=release.version + ("-shell" if shell else ""),
                            each={"platform": [oci_platform(r) for r in rows]})
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        members = {m.name: m for m in archive.getmembers()}
        reached = set()

        def blob(descriptor, where):
            digest = str(descriptor.get("digest", "")) if isinstance(descriptor, dict) else ""
            member = "blobs/" + digest.replace(":", "/", 1)
            if member not in members or not members[member].isreg():
                fault(name, f"{where} names the blob {digest or '(none)'}, which it does not hold")
                return None
            content = archive.extractfile(member).read()
            if descriptor.get("size") != len(content):
                fault(name, f"{where} gives {digest} the size {descriptor.get('size')}, not its {len(content)}")
            reached.add(member)
            return content

        def blob_name(path, content, _):
            if path != f"blobs/sha256/{sha256(content)}":
                fault(name, f"{path} is not named by its SHA-256, {sha256(content)}")

        hold_listing(name, "oci-archive-files.txt", values, tar_entries(archive), {"blob": blob_name})
        index = json.loads(archive.extractfile("index.json").read())
        images = blob((index.get("manifests") or [{}])[0], "index.json")
        if images is None:
            return
        hold_expected(name, "the image index", images, "oci-image-index.json", values)
        platforms = json.loads(images).get("manifests", [])
        for descriptor, platform_row in zip(platforms, rows):
            where = platform_row["oci"]
            platform_values = release.values(None, **oci_platform(platform_row))
            manifest = blob(descriptor, f"{where}: the image index")
            if manifest is None:
                continue
            hold_expected(name, f"{where}: its manifest", manifest, "oci-manifest.json", platform_values)
            manifest = json.loads(manifest)
            config = blob(manifest.get("config"), f"{where}: its manifest")
            layers = [blob(layer, f"{where}: its manifest") for layer in manifest.get("layers", [])]
            if config is None or len(layers) != 1 or layers[0] is None:
                continue
            hold_expected(name, f"{where}: its configuration", config, f"{kind}-config.json", platform_values)
            layer = gzip.decompress(layers[0])
            if json.loads(config).get("rootfs", {}).get("diff_ids") != [f"sha256:{sha256(layer)}"]:
                fault(name, f"{where}: its configuration's diff_ids are not the layer's, sha256:{sha256(layer)}")
            with tarfile.open(fileobj=io.BytesIO(layer)) as files:
                hold_listing(name, f"{kind}-files.txt", values, tar_entries(files), {
                    "program": lambda path, content, _, r=platform_row: check_program(
                        release, name, f"{where}: {path}", content, r, release.portable.get(r["name"])),
                    "busybox": lambda path, content, source, r=platform_row:
                        content == busybox_file(r, source) or
                        fault(name, f"{where}: {path} is not {source} of the busybox-static that the row pins")})
        for member in sorted(set(m for m in members if m.startswith("blobs/sha256/")) - reached):
            fault(name, f"holds {member}, which no document of its index reaches")


def check_plain_image(release, name, data, row):
    check_image(release, name, data, row, "image")


def check_shell_image(release, name, data, row):
    check_image(release, name, data, row, "shell-image")


def sbom_kinds():
    kinds = {}
    for line in expectation_lines("sbom-kinds.txt"):
        kind, purpose, purl, licence = line.split(None, 3)
        kinds[kind] = (purpose, purl, licence.strip())
    return kinds


def check_sbom(release, name, data, row):
    try:
        sbom = json.loads(data)
    except ValueError as error:
        fault(name, f"is not JSON: {error}")
        return
    kinds = sbom_kinds()
    each = []
    for file in sorted((n for n, (k, _) in release.entries.items() if k not in ("notes", "sums", "signature", "sbom")),
                       key=lambda n: n.encode()):
        kind, file_row = release.entries[file]
        path = os.path.join(release.dir, file)
        if not os.path.isfile(path):
            continue
        content = read(path)
        extra = {"file": file, "sha256": sha256(content)}
        if kind in ("image", "shell-image"):
            with tarfile.open(fileobj=io.BytesIO(content)) as archive:
                extra["index_sha256"] = json.load(archive.extractfile("index.json"))["manifests"][0]["digest"][7:]
        purpose, purl, licence = kinds[kind]
        where = f"{EXPECTED}/sbom-kinds.txt"
        each.append({**extra, "id": "SPDXRef-Package-" + re.sub(r"[^A-Za-z0-9.]", "-", file), "purpose": purpose,
                     "purl": fill_string(purl, release.values(file_row, **extra), where), "licence": licence})
    copyright_ = re.search(r"^Copyright: (.*)$", read("cmake/debian/copyright.in").decode(), re.M).group(1)
    values = release.values(None, copyright=copyright_, each={"file": each})
    hold_json(name, "", sbom, expected_json("sbom.json", values), "sbom.json")


CHECKS = {"notes": check_notes, "sums": check_sums, "signature": check_signature, "sbom": check_sbom,
          "source": check_source, "cwl": check_cwl, "npm-main": check_npm_main, "deb": check_deb,
          "rpm": check_rpm, "archive": check_archive, "zip": check_zip, "wheel": check_wheel,
          "npm": check_npm, "wasm": check_wasm, "npm-wasm": check_npm_wasm, "image": check_plain_image,
          "shell-image": check_shell_image}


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
    args = sys.argv[1:]
    unsigned = args[:1] == ["--unsigned"]
    if unsigned:
        args = args[1:]
    if len(args) < 3:
        sys.exit(__doc__.split("\n\n")[0])
    release = Release(os.path.abspath(args[0]), os.path.abspath(args[1]), args[2:])
    release.revision = run("git", "rev-parse", "HEAD").decode().strip()
    release.entries = release.expected()
    if unsigned:
        # A release made without --sign: all but the signature.
        release.entries = {n: e for n, e in release.entries.items() if e[0] != "signature"}
    found = set(os.listdir(release.dir))
    for name in sorted(set(release.entries) - found):
        fault(name, "is not in the release, which tests/release/manifest.txt says it holds")
    for name in sorted(found - set(release.entries)):
        fault(name, "is in the release, which tests/release/manifest.txt does not name")
    for name, (kind, row) in release.entries.items():
        if name not in found:
            continue
        try:
            CHECKS[kind](release, name, read(os.path.join(release.dir, name)), row)
        except (subprocess.CalledProcessError, tarfile.TarError, zipfile.BadZipFile, OSError, EOFError,
                gzip.BadGzipFile, ElementTree.ParseError, ValueError, KeyError, IndexError,
                TypeError, AttributeError) as error:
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
    # A file's first faults say what is wrong with it; the rest would bury
    # the other files'.
    shown_of = {}
    for line in faults:
        name = line.split(":", 1)[0]
        shown_of[name] = shown_of.get(name, 0) + 1
        if shown_of[name] <= 12:
            print(f"{sys.argv[0]}: {line}", file=sys.stderr)
    for name, count in shown_of.items():
        if count > 12:
            print(f"{sys.argv[0]}: {name}: and {count - 12} faults more", file=sys.stderr)
    if faults:
        sys.exit(1)
    print(f"{len(release.entries)} files, each as tests/release/manifest.txt names it and as its maker made it")


if __name__ == "__main__":
    main()
