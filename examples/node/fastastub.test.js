// SPDX-License-Identifier: MIT
// Tests that launch fastastub, as a project's own tests would:
//   npm install --save-dev fastastub && node --test
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { binaryPath } = require('fastastub');

const NL = process.platform === 'win32' ? '\r\n' : '\n';
const RECORD = `>gi|2978501|gb|AAC06133.1|test${NL}MSSIDSPVAVEKCPAGASFWSMLGQVVAVVFSSIGAAYGTAKAGSGLGV${NL}`;
const CANNOT_WRITE = process.platform === 'win32' ? 4294967294 : 254; // the tool's -2

test('writes the record, then the progress', (t) => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'fastastub-'));
    t.after(() => fs.rmSync(folder, { recursive: true }));
    const record = path.join(folder, 'record.fa');
    // The program itself, not the npm shim: no Node start, signals as they are.
    const result = spawnSync(binaryPath(), ['unused', record], { encoding: 'latin1' });
    assert.strictEqual(result.status, 0);
    const lines = Array.from({ length: 100 }, (_, i) => `Progress ${i + 1}${NL}`);
    assert.strictEqual(result.stdout, lines.join(''));
    assert.strictEqual(fs.readFileSync(record, 'latin1'), RECORD);
});

test('a record it cannot write fails', () => {
    const record = path.join(os.tmpdir(), 'no-such-folder-of-fastastub', 'record.fa');
    const result = spawnSync(binaryPath(), ['unused', record], { encoding: 'latin1' });
    assert.deepStrictEqual([result.status, result.stdout, result.stderr], [CANNOT_WRITE, '', '']);
});
