// SPDX-License-Identifier: MIT
// The release's npm packages as npm users get them, run by
// tests/release/installs with node --test: FASTASTUB_NPM_PROJECT is a
// project where they are installed, FASTASTUB_NPM_SCRIPTLESS one where they
// are installed with --ignore-scripts, so that the command stays the Node
// shim, FASTASTUB_NPM_BARE one where they are installed with
// --omit=optional, so without the platform's program.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const project = process.env.FASTASTUB_NPM_PROJECT;
const bare = process.env.FASTASTUB_NPM_BARE;
const scriptless = process.env.FASTASTUB_NPM_SCRIPTLESS;
// The example's tests find the package through NODE_PATH; the shim must
// find the platform's program from where npm installed it, without.
const env = { ...process.env };
delete env.NODE_PATH;
const command = (folder) => path.join(folder, 'node_modules', '.bin', 'fastastub');
const main = path.join(project, 'node_modules', 'fastastub');
const { binaryPath, command: launch, platformPackage } = require(main);

const expected = (name) => fs.readFileSync(path.join(__dirname, '..', 'expected', name), 'latin1');
const RECORD = expected('record.fa');
const PROGRESS = expected('report.txt');

// Each row: the arguments, then the status, both streams and the record.
const cases = [
    { name: 'written', args: ['unused', 'record.fa'], status: 0, stdout: PROGRESS, stderr: '', record: RECORD },
    { name: 'missing arguments', args: ['unused'], status: 255, stdout: '', stderr: 'Missing arguments\n' },
    { name: 'cannot write', args: ['unused', 'no/record.fa'], status: 254, stdout: '', stderr: '' },
];
const launchers = {
    directly: () => [binaryPath()],
    'by the command': () => [command(project)],
    'through the shim': () => [command(scriptless)],
};

for (const [how, launcher] of Object.entries(launchers)) {
    for (const row of cases) {
        test(`${row.name}, ${how}`, (t) => {
            const folder = fs.mkdtempSync(path.join(project, 'case-'));
            t.after(() => fs.rmSync(folder, { recursive: true }));
            const [program, ...before] = launcher();
            const result = spawnSync(program, [...before, ...row.args], { cwd: folder, env, encoding: 'latin1' });
            assert.deepStrictEqual([result.status, result.signal, result.stdout, result.stderr],
                [row.status, null, row.stdout, row.stderr]);
            assert.deepStrictEqual(fs.readdirSync(folder), row.record ? ['record.fa'] : []);
            if (row.record) assert.strictEqual(fs.readFileSync(path.join(folder, 'record.fa'), 'latin1'), row.record);
        });
    }
}

test('command() is the program itself where npm installed it, and throws where neither build is there', () => {
    assert.deepStrictEqual(launch(), [binaryPath()]);
    // In a process of its own: this one finds the project's packages
    // through NODE_PATH.
    const script = `try { require(${JSON.stringify(path.join(bare, 'node_modules', 'fastastub'))}).command(); } ` +
        'catch (error) { console.log(JSON.stringify([error.code, error.message])); }';
    const result = spawnSync(process.execPath, ['-e', script], { env, encoding: 'latin1' });
    const [code, message] = JSON.parse(result.stdout || '[]');
    assert.strictEqual(code, 'FASTASTUB_NO_PROGRAM', result.stderr);
    assert.match(message, /fastastub-wasm32-wasi, that build, is not installed either\.$/);
});

// Each row: the platform Node reports, then the exports a test takes there:
// the tree's expected bytes with that platform's line ends, and the
// statuses a parent sees there for the tool's -1 and -2.
const exported = [
    { platform: process.platform, RECORD, REPORT: PROGRESS, MISSING_ARGUMENTS: 255, CANNOT_WRITE: 254 },
    { platform: 'win32', RECORD: RECORD.replace(/\n/g, '\r\n'), REPORT: PROGRESS.replace(/\n/g, '\r\n'),
        MISSING_ARGUMENTS: 4294967295, CANNOT_WRITE: 4294967294 },
];
for (const { platform, ...values } of exported) {
    test(`the expected bytes and the statuses, as exported on ${platform}`, () => {
        const script = `Object.defineProperty(process, 'platform', { value: ${JSON.stringify(platform)} });` +
            `const m = require(${JSON.stringify(main)});` +
            "console.log(JSON.stringify({ RECORD: m.RECORD.toString('latin1'), REPORT: m.REPORT.toString('latin1'), " +
            'MISSING_ARGUMENTS: m.MISSING_ARGUMENTS, CANNOT_WRITE: m.CANNOT_WRITE, buffers: Buffer.isBuffer(m.RECORD) && Buffer.isBuffer(m.REPORT) }));';
        const result = spawnSync(process.execPath, ['-e', script], { encoding: 'latin1' });
        assert.deepStrictEqual([result.status, JSON.parse(result.stdout || 'null')], [0, { ...values, buffers: true }], result.stderr);
    });
}

test('index.d.ts declares every export, and package.json names it', () => {
    const declared = [...fs.readFileSync(path.join(main, 'index.d.ts'), 'utf8').matchAll(/^export (?:function|const) (\w+)/gm)]
        .map((found) => found[1]);
    assert.deepStrictEqual(declared.sort(), Object.keys(require(main)).sort());
    assert.strictEqual(require(path.join(main, 'package.json')).types, 'index.d.ts');
});

test('where install scripts ran, the command is the program; where not, the Node shim', () => {
    const script = (folder) => fs.readFileSync(command(folder)).subarray(0, 2).toString('latin1') === '#!';
    assert.deepStrictEqual(
        { project: script(project), scriptless: script(scriptless), bare: script(bare) },
        { project: process.platform === 'win32', scriptless: true, bare: true });
    if (process.platform !== 'win32') {
        assert.ok(fs.readFileSync(command(project)).equals(fs.readFileSync(binaryPath())));
    }
});

// usage: await started(shim) : the pid of the program the shim started,
// once it has; the program opens a FIFO that nobody reads, and waits there.
async function started(shimRun) {
    for (let tries = 0; tries < 1000; tries++) {
        const found = spawnSync('pgrep', ['-P', String(shimRun.pid), '-x', 'fastastub'], { encoding: 'latin1' }).stdout.trim();
        if (found !== '') return Number(found);
        await new Promise((resolve) => setTimeout(resolve, 10));
    }
    assert.fail('the shim started no program');
}
const alive = (pid) => {
    try {
        process.kill(pid, 0);
        return true;
    } catch {
        return false;
    }
};

// Each row: who gets the signal, and which; the shim must end by that
// signal, having waited for the program, which must be gone.
const signalled = [
    ...['SIGTERM', 'SIGINT', 'SIGHUP', 'SIGQUIT'].map((signal) => ({ to: 'shim', signal })),
    { to: 'program', signal: 'SIGTERM' },
    { to: 'program', signal: 'SIGKILL' },
];
for (const row of signalled) {
    test(`${row.signal} to the ${row.to}: the shim ends by it and leaves no program behind`, async (t) => {
        const folder = fs.mkdtempSync(path.join(scriptless, 'case-'));
        const fifo = path.join(folder, 'record.fa');
        assert.strictEqual(spawnSync('mkfifo', [fifo]).status, 0);
        const shimRun = spawn(command(scriptless), ['unused', fifo], { cwd: folder, env, stdio: 'ignore' });
        const ended = new Promise((resolve) => shimRun.on('exit', (code, signal) => resolve({ code, signal })));
        const program = await started(shimRun);
        t.after(() => {
            if (alive(program)) process.kill(program, 'SIGKILL');
            fs.rmSync(folder, { recursive: true });
        });
        process.kill(row.to === 'shim' ? shimRun.pid : program, row.signal);
        assert.deepStrictEqual({ ...(await ended), left: alive(program) }, { code: null, signal: row.signal, left: false });
    });
}

test('each platform package holds one program, for one os and cpu, which npm holds to', () => {
    const release = process.env.FASTASTUB_RELEASE;
    // The WebAssembly build's package runs anywhere: npm_fallback.test.js.
    const files = fs.readdirSync(release).filter((name) => /^fastastub-[a-z0-9]+-[a-z0-9]+-.*\.tgz$/.test(name) &&
        !name.startsWith('fastastub-wasm32-wasi-'));
    assert.ok(files.includes(`${platformPackage}-${require(path.join(project, 'node_modules', 'fastastub', 'package.json')).version}.tgz`));
    for (const file of files) {
        const listing = spawnSync('tar', ['-tzf', path.join(release, file)], { encoding: 'latin1' }).stdout;
        const manifest = JSON.parse(spawnSync('tar', ['-xzOf', path.join(release, file), 'package/package.json'],
            { encoding: 'latin1' }).stdout);
        const program = manifest.os[0] === 'win32' ? 'fastastub.exe' : 'fastastub';
        // Named for its first CPU; those after it run that CPU's programs.
        assert.deepStrictEqual([manifest.os.length, manifest.cpu.length > 0, file.startsWith(`fastastub-${manifest.os[0]}-${manifest.cpu[0]}-`)],
            [1, true, true], file);
        assert.deepStrictEqual(listing.split('\n').filter(Boolean).sort(),
            ['package/LICENSE', `package/${program}`, 'package/package.json'], file);
        if (manifest.os[0] === process.platform && manifest.cpu[0] === process.arch) continue;
        const folder = fs.mkdtempSync(path.join(project, 'foreign-'));
        fs.writeFileSync(path.join(folder, 'package.json'), '{"name": "foreign", "version": "1.0.0", "private": true}');
        const result = spawnSync('npm', ['install', '--offline', '--registry', 'http://127.0.0.1:9/', path.join(release, file)],
            { cwd: folder, encoding: 'latin1' });
        fs.rmSync(folder, { recursive: true });
        assert.deepStrictEqual([result.status !== 0, /EBADPLATFORM/.test(result.stderr)], [true, true], file);
    }
});

test('without the platform package the shim names it and exits 127', () => {
    const result = spawnSync(command(bare), ['unused', 'record.fa'], { cwd: bare, env, encoding: 'latin1' });
    assert.strictEqual(result.status, 127);
    assert.strictEqual(result.stdout, '');
    assert.match(result.stderr, new RegExp(`the package ${platformPackage} is not installed`));
    assert.ok(!fs.existsSync(path.join(bare, 'record.fa')));
});

test('Windows on Arm takes the x64 package, whose program its system runs', () => {
    const main = path.join(project, 'node_modules', 'fastastub');
    const script = "Object.defineProperty(process, 'platform', { value: 'win32' });" +
        "Object.defineProperty(process, 'arch', { value: 'arm64' });" +
        `console.log(require(${JSON.stringify(main)}).platformPackage);`;
    const result = spawnSync(process.execPath, ['-e', script], { encoding: 'latin1' });
    assert.deepStrictEqual([result.status, result.stdout.trim()], [0, 'fastastub-win32-x64'], result.stderr);
});
