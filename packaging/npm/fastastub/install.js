// SPDX-License-Identifier: MIT
'use strict';

// Run by npm after it has installed the package (postinstall): on POSIX
// systems, the command's file, bin/fastastub, becomes the platform's own
// program, so that `fastastub` from a package script or npx starts it with
// no Node in between, as esbuild's installer does for its own. Wherever
// that cannot be done, the file stays the Node script, which runs the
// program and works as ever; so nothing here fails the install. Windows
// keeps the script: npm's .cmd wrapper for the command calls node on it.
// Where npm installed no program for this platform, it is here, and not at
// the command's runs, that the user hears of the WebAssembly build in its
// place: the tool's streams are the tool's alone.
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { binaryPath } = require('.');

const command = path.join(__dirname, 'bin', 'fastastub');

function replaceCommand() {
    let program;
    try {
        program = binaryPath();
    } catch (error) {
        return require('./fallback').installNote(error);
    }
    // A program that does not start here (another CPU's, forced in) would
    // fail where the script at least says why.
    const trial = spawnSync(program, [], { stdio: 'ignore' });
    if (trial.error) return `${program} does not start: ${trial.error.message}`;
    // Made beside the command, then renamed over it: the command is either
    // the script or the program, whatever happens in between.
    const staged = path.join(__dirname, 'bin', `.fastastub-${process.pid}`);
    try {
        try {
            // A hard link takes no room; across file systems, or where the
            // platform package's files cannot be linked, a copy.
            fs.linkSync(program, staged);
        } catch {
            fs.copyFileSync(program, staged);
            fs.chmodSync(staged, 0o755);
        }
        fs.renameSync(staged, command);
    } catch (error) {
        return error.message;
    } finally {
        // rename(2) of a link to the same file leaves both names.
        fs.rmSync(staged, { force: true });
    }
    return null;
}

const reason = process.platform === 'win32' ? null : replaceCommand();
if (reason !== null) {
    process.stderr.write(`fastastub: the command stays the Node script (${reason})\n`);
}
