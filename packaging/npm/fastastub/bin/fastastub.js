#!/usr/bin/env node
// SPDX-License-Identifier: MIT
'use strict';

// Runs the platform's program with this command's arguments and streams, and
// ends as it ended. The status is the program's own, 255 and 254 included.
const { spawn } = require('child_process');
const { constants } = require('os');
const { binaryPath } = require('..');

// A status the tool never gives (it gives 0, 255 and 254): the program is
// not there, as a shell says with 127 of a command it cannot find.
const NO_PROGRAM = 127;
// The signals a user or a job runner sends to stop a command. Each is passed
// on to the program, and the shim waits for it to end: were the shim to die
// at once, the program would go on alone, orphaned, and one that waits (on
// a FIFO nobody opens) would wait for ever.
const FORWARDED = ['SIGINT', 'SIGTERM', 'SIGHUP', 'SIGQUIT'];

let program;
try {
    program = binaryPath();
} catch (error) {
    // No program for this platform: its WebAssembly build, where installed.
    process.exit(require('../fallback').run(process.argv.slice(2), error));
}
const child = spawn(program, process.argv.slice(2), { stdio: 'inherit' });
const forward = (signal) => {
    try {
        child.kill(signal);
    } catch {
        // Gone already: its exit is on its way.
    }
};
for (const signal of FORWARDED) process.on(signal, forward);
child.on('error', (error) => {
    process.stderr.write(`fastastub: could not run ${program}: ${error.message}\n`);
    process.exit(NO_PROGRAM);
});
child.on('exit', (status, signal) => {
    if (signal) {
        // Ended by a signal: end by the same one, so that our parent sees it,
        // with its default action again rather than the forwarding. Node
        // ignores a few (SIGPIPE); for those, the status a shell would give.
        for (const forwarded of FORWARDED) process.removeListener(forwarded, forward);
        process.kill(process.pid, signal);
        process.exit(128 + constants.signals[signal]);
    }
    process.exit(status);
});
