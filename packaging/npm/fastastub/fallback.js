// SPDX-License-Identifier: MIT
'use strict';

// The way in when npm installed no package with this platform's program:
// the WebAssembly build, fastastub-wasm32-wasi, run under Node's WASI. It is
// the same tool, but each launch costs more (Node compiles the module). It
// says nothing of itself when it runs: the tool's streams are the tool's
// alone (a note on standard error failed the tests of "255 and a message"
// once after each install). The install says it instead (install.js), and
// binaryPath()'s error.

const { platformPackage } = require('.');

const WASM_PACKAGE = 'fastastub-wasm32-wasi';
// A status the tool never gives (it gives 0, 255 and 254).
const NO_PROGRAM = 127;

// The WebAssembly build's runner, run.js; or an error that says why there
// is none, from binaryPath()'s (MISSING).
function runner(missing) {
    let found;
    try {
        found = require.resolve(`${WASM_PACKAGE}/run.js`);
    } catch (cause) {
        return failure(`${missing.message} But ${WASM_PACKAGE}, that build, is not installed either.`, cause);
    }
    const major = Number(process.versions.node.split('.')[0]);
    if (major < 20) {
        return failure(`${missing.message} Its WebAssembly build (${WASM_PACKAGE}) needs Node.js 20 or later, ` +
            `and this is Node.js ${process.versions.node}.`, missing);
    }
    return found;
}

function failure(message, cause) {
    const error = new Error(message);
    error.code = 'FASTASTUB_NO_PROGRAM';
    error.cause = cause;
    throw error;
}

// The argument vector that launches the tool through the WebAssembly build:
// Node, the runner and the module (run.js's own command line).
function command(missing) {
    const found = runner(missing);
    return [process.execPath, found, require(found).MODULE];
}

// Runs the tool with ARGS through the WebAssembly build, in this process,
// and gives its status; or says why it cannot and gives 127.
function run(args, missing) {
    let found;
    try {
        found = runner(missing);
    } catch (error) {
        process.stderr.write(`${error.message}\n`);
        return NO_PROGRAM;
    }
    return require(found).run(args);
}

// What the install says where the command cannot be the program: whether
// it runs the WebAssembly build, or why not (MISSING: binaryPath()'s error).
function installNote(missing) {
    try {
        runner(missing);
    } catch (error) {
        return error.message;
    }
    const { optionalDependencies = {} } = require('./package.json');
    const native = Object.prototype.hasOwnProperty.call(optionalDependencies, platformPackage);
    return `${missing.message} The command runs that build too, under Node: the same tool, but slower to ` +
        `start${native ? `; install ${platformPackage} for the program itself` : ''}.`;
}

module.exports = { run, command, installNote, WASM_PACKAGE };
