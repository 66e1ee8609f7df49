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

const expected = (name) => fs.readFileSync(path.join(__dirname, '..', 'expected', name), 'latin1');
const RECORD = expected('record.fa');
const PROGRESS = expected('report.txt');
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
// The argument vector of command(), as a test gets it in this project: from
// a process of its own, since this one finds the packages of the project
// with this platform's program through NODE_PATH.
function command() {
    const result = spawnSync(process.execPath, ['-p', `JSON.stringify(require(${JSON.stringify(main)}).command())`],
        { env, encoding: 'latin1' });
    assert.strictEqual(result.status, 0, result.stderr);
    return JSON.parse(result.stdout);
}
// The two ways in: the command, and command(), which a test spawns.
let vector;
const launchers = { 'by the command': () => [shim], 'by command()': () => vector || (vector = command()) };
function launch(launcher, folder, args, shell = '') {
    const [file, ...before] = launcher();
    const [program, words] = shell ? ['sh', ['-c', `${shell}; exec "$0" "$@"`, file, ...before, ...args]] :
        [file, [...before, ...args]];
    return spawnSync(program, words, { cwd: folder, env, encoding: 'latin1' });
}
// Every name under FOLDER, with its size.
function tree(folder) {
    return fs.readdirSync(folder, { recursive: true }).sort().map((name) => `${name} ${fs.statSync(path.join(folder, name)).size}`);
}

// First, as the first run after the install: the tool's streams hold the
// tool's bytes alone, and nothing is written beside the packages (where it
// could not be written, a note came at each run).
test('the first run says nothing of the fallback and writes nothing into node_modules', (t) => {
    const before = tree(path.join(project, 'node_modules'));
    for (const launcher of Object.values(launchers)) {
        const result = launch(launcher, inFolder(t), ['unused', 'record.fa']);
        assert.deepStrictEqual([result.status, result.stdout, result.stderr], [0, PROGRESS, '']);
    }
    assert.deepStrictEqual(tree(path.join(project, 'node_modules')), before);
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
for (const [how, launcher] of Object.entries(launchers)) {
    for (const row of cases) {
        test(`${row.name}, ${how}`, (t) => {
            const folder = inFolder(t, row.before);
            const result = launch(launcher, folder, row.args, row.shell);
            assert.deepStrictEqual([result.status, result.signal, result.stdout, result.stderr],
                [row.status, null, row.stdout || '', row.stderr || '']);
            assert.deepStrictEqual(entries(folder), row.after || row.before || {});
        });
    }
}

test('command() is Node, the WebAssembly build\'s runner and its module', () => {
    const wasm = path.join(project, 'node_modules', 'fastastub-wasm32-wasi');
    assert.deepStrictEqual(command(),
        [process.execPath, path.join(wasm, 'run.js'), path.join(wasm, 'fastastub.wasm')]);
});

test("the README's node --test example passes under the fallback", () => {
    const example = path.join(__dirname, '..', '..', 'examples', 'node', 'fastastub.test.js');
    const runner = { ...env, NODE_PATH: path.join(project, 'node_modules') };
    // The example's own test run, not a subtest of this one.
    delete runner.NODE_TEST_CONTEXT;
    const result = spawnSync(process.execPath, ['--test', example], { cwd: project, env: runner, encoding: 'latin1' });
    assert.deepStrictEqual([result.status, /^# pass 2$/m.test(result.stdout)], [0, true], result.stdout + result.stderr);
});

// Each row: the platform packages the main package lists, and how the
// install's note (install.js, the one place it is given) must end.
const notes = [
    { name: 'as released', keep: () => true, ends: /The command runs that build too, under Node: the same tool, but slower to start; install fastastub-[a-z0-9]+-[a-z0-9]+ for the program itself\.\)\n$/ },
    { name: 'where this platform has no package of its own', keep: (name) => name === 'fastastub-wasm32-wasi',
        ends: /The command runs that build too, under Node: the same tool, but slower to start\.\)\n$/ },
];
for (const row of notes) {
    test(`the install tells that the command runs the WebAssembly build, ${row.name}`, (t) => {
        const manifestPath = path.join(main, 'package.json');
        const manifest = fs.readFileSync(manifestPath, 'utf8');
        t.after(() => fs.writeFileSync(manifestPath, manifest));
        const parsed = JSON.parse(manifest);
        parsed.optionalDependencies = Object.fromEntries(Object.entries(parsed.optionalDependencies).filter(([name]) => row.keep(name)));
        fs.writeFileSync(manifestPath, JSON.stringify(parsed));
        const result = spawnSync(process.execPath, [path.join(main, 'install.js')], { cwd: main, env, encoding: 'latin1' });
        assert.deepStrictEqual([result.status, result.stdout], [0, '']);
        assert.match(result.stderr, /^fastastub: the command stays the Node script \(fastastub: the package fastastub-[a-z0-9]+-[a-z0-9]+ is not installed: /);
        assert.match(result.stderr, row.ends);
    });
}
