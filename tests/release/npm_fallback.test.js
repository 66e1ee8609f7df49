// SPDX-License-Identifier: MIT
// The npm command's fallback to the WebAssembly build, run by
// tests/release/installs with node --test: FASTASTUB_NPM_FALLBACK is a
// project where the main package and fastastub-wasm32-wasi are installed,
// and no package with this platform's program, as npm leaves a platform
// that fastastub has no release for.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const project = process.env.FASTASTUB_NPM_FALLBACK;
const shim = path.join(project, 'node_modules', '.bin', 'fastastub');
const main = path.join(project, 'node_modules', 'fastastub');
const env = { ...process.env };
delete env.NODE_PATH;
delete env.NODE_OPTIONS;

const RECORD = '>gi|2978501|gb|AAC06133.1|test\nMSSIDSPVAVEKCPAGASFWSMLGQVVAVVFSSIGAAYGTAKAGSGLGV\n';
const PROGRESS = Array.from({ length: 100 }, (_, i) => `Progress ${i + 1}\n`).join('');
const OLD = 'an old record, longer than the new one, and more: '.repeat(4);

function inFolder(t, before = {}) {
    const folder = fs.mkdtempSync(path.join(project, 'case-'));
    t.after(() => fs.rmSync(folder, { recursive: true }));
    for (const [name, content] of Object.entries(before)) {
        if (content === null) fs.mkdirSync(path.join(folder, name));
        else fs.writeFileSync(path.join(folder, name), content);
    }
    return folder;
}
function entries(folder) {
    return Object.fromEntries(fs.readdirSync(folder).sort().map((name) => {
        const at = path.join(folder, name);
        return [name, fs.statSync(at).isDirectory() ? null : fs.readFileSync(at, 'latin1')];
    }));
}
function shimRun(folder, args, shell = '') {
    const [program, words] = shell ? ['sh', ['-c', `${shell}; exec "$0" "$@"`, shim, ...args]] : [shim, args];
    return spawnSync(program, words, { cwd: folder, env, encoding: 'latin1' });
}

// First, since the note is given once: it names the package to install,
// on standard error alone, and the run is the tool's all the same.
test('the first run tells once that it fell back, on standard error', (t) => {
    const folder = inFolder(t);
    const note = new RegExp('^fastastub: the package fastastub-[a-z0-9]+-[a-z0-9]+, the program for .* is not ' +
        'installed: running the WebAssembly build \\(fastastub-wasm32-wasi\\) under Node instead, .* \\(this note ' +
        'is shown once\\)\\n$');
    const first = shimRun(folder, ['unused', 'record.fa']);
    assert.deepStrictEqual([first.status, first.stdout], [0, PROGRESS]);
    assert.match(first.stderr, note);
    const second = shimRun(folder, ['unused', 'record.fa']);
    assert.deepStrictEqual([second.status, second.stdout, second.stderr], [0, PROGRESS, '']);
});

// Each row: what the folder holds before, the arguments, a shell command run
// before the shim (a limit), then the status, both streams and the folder
// after.
const cases = [
    { name: 'written', args: ['unused', 'record.fa'], status: 0, stdout: PROGRESS, after: { 'record.fa': RECORD } },
    { name: 'missing arguments', args: ['unused'], status: 255, stderr: 'Missing arguments\n' },
    { name: 'cannot write', args: ['unused', 'no/record.fa'], status: 254 },
    { name: 'existing file emptied', before: { 'record.fa': OLD }, args: ['unused', 'record.fa'], status: 0,
        stdout: PROGRESS, after: { 'record.fa': RECORD } },
    { name: 'a folder', before: { folder: null }, args: ['unused', 'folder'], status: 254, after: { folder: null } },
    { name: 'missing folder before ..', args: ['unused', 'missing/../record.fa'], status: 254 },
    { name: 'record over the file size limit', shell: 'ulimit -f 0', args: ['unused', 'record.fa'], status: 254,
        after: { 'record.fa': '' } },
];
for (const row of cases) {
    test(row.name, (t) => {
        const folder = inFolder(t, row.before);
        const result = shimRun(folder, row.args, row.shell);
        assert.deepStrictEqual([result.status, result.signal, result.stdout, result.stderr],
            [row.status, null, row.stdout || '', row.stderr || '']);
        assert.deepStrictEqual(entries(folder), row.after || row.before || {});
    });
}

test('no note where this platform has no package of its own', (t) => {
    // The main package as a release without this platform's package has it.
    const manifestPath = path.join(main, 'package.json');
    const manifest = fs.readFileSync(manifestPath, 'utf8');
    const noted = path.join(main, '.wasm-fallback-noted');
    t.after(() => fs.writeFileSync(manifestPath, manifest));
    const parsed = JSON.parse(manifest);
    parsed.optionalDependencies = { 'fastastub-wasm32-wasi': parsed.version };
    fs.writeFileSync(manifestPath, JSON.stringify(parsed));
    fs.rmSync(noted, { force: true });
    const folder = inFolder(t);
    const result = shimRun(folder, ['unused', 'record.fa']);
    assert.deepStrictEqual([result.status, result.stdout, result.stderr], [0, PROGRESS, '']);
    assert.strictEqual(fs.existsSync(noted), false);
});
