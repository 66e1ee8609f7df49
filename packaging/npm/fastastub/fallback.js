// SPDX-License-Identifier: MIT
'use strict';

// The command's fallback when npm installed no package with this platform's
// program: the WebAssembly build, fastastub-wasm32-wasi, run in this process
// under Node's WASI. It is the same tool, but each launch costs more (Node
// compiles the module), so where this platform has a native package, which
// npm did not install, the user is told so once, on standard error: never on
// standard output, which is the tool's.

const fs = require('fs');
const path = require('path');
const { platformPackage } = require('.');

const WASM_PACKAGE = 'fastastub-wasm32-wasi';
// A status the tool never gives (it gives 0, 255 and 254).
const NO_PROGRAM = 127;
// Where the note is marked as given, beside this file.
const NOTED = path.join(__dirname, '.wasm-fallback-noted');

function noteOnce() {
    if (fs.existsSync(NOTED)) return;
    process.stderr.write(
        `fastastub: the package ${platformPackage}, the program for ${process.platform} on ${process.arch}, ` +
        `is not installed: running the WebAssembly build (${WASM_PACKAGE}) under Node instead, the same tool ` +
        `but slower to start; install ${platformPackage} for the program itself (this note is shown once)\n`);
    try {
        fs.writeFileSync(NOTED, '');
    } catch (error) {
        // A folder the user cannot write: the note comes again next time.
    }
}

// Runs the tool with ARGS through the WebAssembly build, and gives its
// status; or says why it cannot (`missing` is binaryPath()'s error) and
// gives 127.
function run(args, missing) {
    let runner;
    try {
        runner = require.resolve(`${WASM_PACKAGE}/run.js`);
    } catch (error) {
        process.stderr.write(`${missing.message} Nor is ${WASM_PACKAGE}, the WebAssembly build that the ` +
            'command runs in its place.\n');
        return NO_PROGRAM;
    }
    const major = Number(process.versions.node.split('.')[0]);
    if (major < 20) {
        process.stderr.write(`fastastub: ${missing.message.replace(/^fastastub: /, '')} Its WebAssembly build ` +
            `(${WASM_PACKAGE}) needs Node.js 20 or later, and this is Node.js ${process.versions.node}.\n`);
        return NO_PROGRAM;
    }
    // Only where the release has the native program for this platform.
    const { optionalDependencies = {} } = require('./package.json');
    if (Object.prototype.hasOwnProperty.call(optionalDependencies, platformPackage)) noteOnce();
    return require(runner).run(args);
}

module.exports = { run, WASM_PACKAGE };
