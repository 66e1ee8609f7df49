#!/usr/bin/env node
// SPDX-License-Identifier: MIT
'use strict';

// Runs the WebAssembly build of fastastub (wasm32-wasi) under Node's WASI,
// as the native program would run: the same arguments, streams, folder and
// exit status.
//
//   node run.js MODULE ARGS...      (the tests start it so, as the tool's
//                                    launcher)
//   require('./run').run(args)      (the npm fallback, in its own process)
//
// Node's WASI is a sandbox that sees only the folders it is given, and it
// resolves `..` in a path by its text: `missing/../x.fa` would name x.fa even
// though `missing` does not exist, where the system refuses it. So the whole
// file system is given, as `/`; the C library's working folder (its
// __wasilibc_cwd, which the module exports for this) is set to this
// process's, so that it makes every relative path absolute as the system
// would; and each path the program opens has its folder resolved by the
// system (realpath) before Node opens it.

const fs = require('fs');
const path = require('path');

const MODULE = path.join(__dirname, 'fastastub.wasm');

// WASI's numbers for the errors that resolving a folder gives.
const WASI_ERRNO = { EACCES: 2, ELOOP: 32, ENAMETOOLONG: 37, ENOENT: 44, ENOTDIR: 54 };
const WASI_EIO = 29;
const PAGE = 65536;

// Node 20 warns on stderr that WASI is experimental, once, when its module
// loads; the tool's standard error must hold only what the tool writes.
function loadWasi() {
    const emitWarning = process.emitWarning;
    process.emitWarning = function quiet(warning, ...rest) {
        const type = typeof rest[0] === 'string' ? rest[0] : rest[0] && rest[0].type;
        if (type === 'ExperimentalWarning' && /WASI/.test(String(warning))) return;
        emitWarning.call(process, warning, ...rest);
    };
    try {
        return require('wasi').WASI;
    } finally {
        process.emitWarning = emitWarning;
    }
}

// Runs the module with ARGS (the tool's own arguments, without its name);
// the tool's exit status.
function run(args, modulePath = MODULE) {
    const WASI = loadWasi();
    // The tool ignores SIGXFSZ, so that a write past a file size limit fails
    // and its status tells; its writes are this process's own.
    process.on('SIGXFSZ', () => {});
    const root = path.parse(process.cwd()).root;
    const wasi = new WASI({
        version: 'preview1',
        args: ['fastastub', ...args],
        env: {},
        preopens: { '/': root },
        returnOnExit: true,
    });
    const imports = wasi.getImportObject ? wasi.getImportObject() : { wasi_snapshot_preview1: wasi.wasiImport };
    const calls = imports.wasi_snapshot_preview1;
    let memory;
    let scratchAt;
    const pathOpen = calls.path_open;
    // Every path reaches here relative to `/`, the one folder given.
    calls.path_open = (fd, dirflags, pathAt, pathLength, ...rest) => {
        const text = Buffer.from(new Uint8Array(memory.buffer, pathAt, pathLength)).toString('utf8');
        // The folder as the system resolves it, links first, then `..`;
        // the last name as given, for the open to create or follow.
        const slash = text.lastIndexOf('/');
        const last = text.slice(slash + 1);
        const whole = last === '' || last === '.' || last === '..';
        let resolved;
        try {
            const folder = fs.realpathSync.native(root + (whole ? text : text.slice(0, slash + 1)));
            resolved = whole ? folder : path.join(folder, last);
        } catch (error) {
            return WASI_ERRNO[error.code] || WASI_EIO;
        }
        const name = Buffer.from(path.relative(root, resolved).split(path.sep).join('/') || '.');
        if (name.length > PAGE) return WASI_ERRNO.ENAMETOOLONG;
        new Uint8Array(memory.buffer, scratchAt, name.length).set(name);
        return pathOpen(fd, dirflags, scratchAt, name.length, ...rest);
    };
    const instance = new WebAssembly.Instance(new WebAssembly.Module(fs.readFileSync(modulePath)), imports);
    memory = instance.exports.memory;
    // Pages of their own, above everything the module has (its allocator
    // grows the memory past them): the working folder's name, then the
    // resolved names. Each grow makes a new buffer: views are made anew.
    // As the module sees it: from `/`, the root of this folder's drive.
    const cwd = Buffer.from(`/${path.relative(root, process.cwd()).split(path.sep).join('/')}\0`);
    const cwdAt = memory.grow(Math.ceil(cwd.length / PAGE) + 1) * PAGE;
    scratchAt = cwdAt + Math.ceil(cwd.length / PAGE) * PAGE;
    new Uint8Array(memory.buffer, cwdAt, cwd.length).set(cwd);
    // Without it, every relative path would be taken from `/`.
    if (!(instance.exports.__wasilibc_cwd instanceof WebAssembly.Global)) {
        throw new Error(`${modulePath} does not export __wasilibc_cwd, as the wasm32-wasi preset's build does`);
    }
    new DataView(memory.buffer).setUint32(instance.exports.__wasilibc_cwd.value, cwdAt, true);
    return wasi.start(instance);
}

module.exports = { run, MODULE };

if (require.main === module) {
    const [modulePath, ...args] = process.argv.slice(2);
    if (!modulePath) {
        process.stderr.write('usage: node run.js MODULE ARGS...\n');
        process.exit(2);
    }
    process.exitCode = run(args, path.resolve(modulePath));
}
