// SPDX-License-Identifier: MIT
'use strict';

const path = require('path');

// Each platform's program comes in a package of its own, named for Node's
// names of the system and the CPU; npm installs the one whose `os` and `cpu`
// fit and skips the others. A system that runs another CPU's programs
// (Windows 11 on Arm runs x64 ones) takes that CPU's package, as this
// package's manifest names it.
const { platformPackages = {} } = require('./package.json');
const platformPackage = platformPackages[`${process.platform}-${process.arch}`] ||
    `fastastub-${process.platform}-${process.arch}`;
const program = process.platform === 'win32' ? 'fastastub.exe' : 'fastastub';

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
            'and there is none for a platform that fastastub is not released for.');
        error.code = 'FASTASTUB_NO_PROGRAM';
        error.cause = cause;
        throw error;
    }
    return path.join(path.dirname(manifest), program);
}

module.exports = { binaryPath, platformPackage };
