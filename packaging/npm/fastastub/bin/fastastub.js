#!/usr/bin/env node
// SPDX-License-Identifier: MIT
'use strict';

// Runs the platform's program with this command's arguments and streams, and
// ends as it ended. spawnSync, not execFileSync: the latter throws on any
// status but 0, and the shim would then exit 1, hiding the tool's 255 and 254.
const { spawnSync } = require('child_process');
const { constants } = require('os');
const { binaryPath } = require('..');

// A status the tool never gives (it gives 0, 255 and 254): the program is
// not there, as a shell says with 127 of a command it cannot find.
const NO_PROGRAM = 127;

let program;
try {
    program = binaryPath();
} catch (error) {
    // No program for this platform: its WebAssembly build, where installed.
    process.exit(require('../fallback').run(process.argv.slice(2), error));
}
const result = spawnSync(program, process.argv.slice(2), { stdio: 'inherit' });
if (result.error) {
    process.stderr.write(`fastastub: could not run ${program}: ${result.error.message}\n`);
    process.exit(NO_PROGRAM);
}
if (result.signal) {
    // Ended by a signal: end by the same one, so that our parent sees it. Node
    // ignores a few (SIGPIPE); for those, the status a shell would give.
    process.kill(process.pid, result.signal);
    process.exit(128 + constants.signals[result.signal]);
}
process.exit(result.status);
