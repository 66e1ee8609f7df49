// SPDX-License-Identifier: MIT
// The release's npm packages as npm users get them, run by
// tests/release/channels with node --test: FASTASTUB_NPM_PROJECT is a
// project where they are installed, FASTASTUB_NPM_BARE one where they are
// installed with --omit=optional, so without the platform's program.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const project = process.env.FASTASTUB_NPM_PROJECT;
const bare = process.env.FASTASTUB_NPM_BARE;
// The example's tests find the package through NODE_PATH; the shim must
// find the platform's program from where npm installed it, without.
const env = { ...process.env };
delete env.NODE_PATH;
const shim = (folder) => path.join(folder, 'node_modules', '.bin', 'fastastub');
const { binaryPath, platformPackage } = require(path.join(project, 'node_modules', 'fastastub'));

const RECORD = '>gi|2978501|gb|AAC06133.1|test\nMSSIDSPVAVEKCPAGASFWSMLGQVVAVVFSSIGAAYGTAKAGSGLGV\n';
const PROGRESS = Array.from({ length: 100 }, (_, i) => `Progress ${i + 1}\n`).join('');

// Each row: the arguments, then the status, both streams and the record.
const cases = [
    { name: 'written', args: ['unused', 'record.fa'], status: 0, stdout: PROGRESS, stderr: '', record: RECORD },
    { name: 'missing arguments', args: ['unused'], status: 255, stdout: '', stderr: 'Missing arguments\n' },
    { name: 'cannot write', args: ['unused', 'no/record.fa'], status: 254, stdout: '', stderr: '' },
];
const launchers = {
    directly: () => [binaryPath()],
    'through the shim': () => [shim(project)],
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

test('the shim ends by the signal that ended the program', async (t) => {
    // The program opens a FIFO that nobody reads, and waits there until it
    // is killed.
    const folder = fs.mkdtempSync(path.join(project, 'case-'));
    t.after(() => fs.rmSync(folder, { recursive: true }));
    const fifo = path.join(folder, 'record.fa');
    assert.strictEqual(spawnSync('mkfifo', [fifo]).status, 0);
    const shimRun = spawn(shim(project), ['unused', fifo], { env, stdio: 'ignore' });
    const ended = new Promise((resolve) => shimRun.on('exit', (code, signal) => resolve({ code, signal })));
    let program = '';
    for (let tries = 0; program === '' && tries < 1000; tries++) {
        await new Promise((resolve) => setTimeout(resolve, 10));
        program = spawnSync('pgrep', ['-P', String(shimRun.pid), '-x', 'fastastub'], { encoding: 'latin1' }).stdout.trim();
    }
    assert.notStrictEqual(program, '', 'the shim started no program');
    process.kill(Number(program), 'SIGTERM');
    assert.deepStrictEqual(await ended, { code: null, signal: 'SIGTERM' });
});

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
        assert.deepStrictEqual([manifest.os.length, manifest.cpu.length, file.startsWith(`fastastub-${manifest.os[0]}-${manifest.cpu[0]}-`)],
            [1, 1, true], file);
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
    const result = spawnSync(shim(bare), ['unused', 'record.fa'], { cwd: bare, env, encoding: 'latin1' });
    assert.strictEqual(result.status, 127);
    assert.strictEqual(result.stdout, '');
    assert.match(result.stderr, new RegExp(`the package ${platformPackage} is not installed`));
    assert.ok(!fs.existsSync(path.join(bare, 'record.fa')));
});
