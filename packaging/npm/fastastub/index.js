// SPDX-License-Identifier: MIT
'use strict';

const fs = require('fs');
const path = require('path');

// Each platform's program comes in a package of its own, named for Node's
// names of the system and the CPU; npm installs the one whose `os` and `cpu`
// fit and skips the others. A system that runs another CPU's programs
// (Windows 11 on Arm runs x64 ones) takes that CPU's package, as this
// package's manifest names it.
const { platformPackages = {} } = require('./package.json');
const platformPackage = platformPackages[`${process.platform}-${process.arch}`] ||
    `fastastub-${process.platform}-${process.arch}`;
const windows = process.platform === 'win32';
const program = windows ? 'fastastub.exe' : 'fastastub';

// The absolute path of the program, for tests that launch it directly.
function binaryPath() {
    let manifest;
    try {
        manifest = require.resolve(`${platformPackage}/package.json`);
    } catch (cause) {
        const error = new Error(
            `fastastub: the package ${platformPackage} is not installed: it holds the ` +
            `program for ${process.platform} on ${process.arch}. It is an optional ` +
            'dependency of fastastub, left out by --omit=optional (or --no-optional), ' +
            'and there is none for a platform that fastastub is not released for; ' +
            'command() launches the WebAssembly build (fastastub-wasm32-wasi) in its place.');
        error.code = 'FASTASTUB_NO_PROGRAM';
        error.cause = cause;
        throw error;
    }
    return path.join(path.dirname(manifest), program);
}

// The argument vector that launches the tool, to which a test appends the
// tool's arguments: the program, or where npm installed none for this
// platform, Node running the WebAssembly build.
function command() {
    let missing;
    try {
        return [binaryPath()];
    } catch (error) {
        missing = error;
    }
    return require('./fallback').command(missing);
}

// The record and the report as the tool writes them here: the project's
// expected files (LF), which the package holds, with CR LF on Windows.
function expected(name) {
    const bytes = fs.readFileSync(path.join(__dirname, name));
    return windows ? Buffer.from(bytes.toString('latin1').replace(/\n/g, '\r\n'), 'latin1') : bytes;
}

// The tool exits -1 and -2. A POSIX parent sees the low byte of the status;
// on Windows Node reports the 32-bit exit code unsigned, as libuv has it
// from GetExitCodeProcess.
module.exports = {
    binaryPath,
    command,
    platformPackage,
    RECORD: expected('record.fa'),
    REPORT: expected('report.txt'),
    MISSING_ARGUMENTS: windows ? 0xFFFFFFFF : 255,
    CANNOT_WRITE: windows ? 0xFFFFFFFE : 254,
};
