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
// The record, report and statuses as the tool gives them here (CR LF and
// Windows' 32-bit statuses on Windows).
const { command, RECORD, REPORT, CANNOT_WRITE } = require('fastastub');

// The program itself, not the npm shim: no Node start, signals as they are;
// where npm installed none for this platform, its WebAssembly build under Node.
const [tool, ...before] = command();

test('writes the record, then the progress', (t) => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'fastastub-'));
    t.after(() => fs.rmSync(folder, { recursive: true }));
    const record = path.join(folder, 'record.fa');
    const result = spawnSync(tool, [...before, 'unused', record]);
    assert.deepStrictEqual([result.status, result.stdout], [0, REPORT]);
    assert.deepStrictEqual(fs.readFileSync(record), RECORD);
});

test('a record it cannot write fails', () => {
    const record = path.join(os.tmpdir(), 'no-such-folder-of-fastastub', 'record.fa');
    const result = spawnSync(tool, [...before, 'unused', record], { encoding: 'latin1' });
    assert.deepStrictEqual([result.status, result.stdout, result.stderr], [CANNOT_WRITE, '', '']);
});
