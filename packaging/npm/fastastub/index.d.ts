// SPDX-License-Identifier: MIT
/// <reference types="node" />

/**
 * The absolute path of this platform's fastastub program. Throws an error
 * whose `code` is `FASTASTUB_NO_PROGRAM` where npm installed none (see
 * `command()`).
 */
export function binaryPath(): string;

/**
 * The argument vector that launches the tool: `[program]`, or where npm
 * installed no program for this platform, Node running the WebAssembly
 * build (`[node, run.js, module]`). Append the tool's arguments:
 * `const [file, ...args] = command(); spawnSync(file, [...args, 'unused', 'record.fa'])`.
 * Throws as `binaryPath()` does where neither is installed.
 */
export function command(): [string, ...string[]];

/** The name of the npm package that holds this platform's program. */
export const platformPackage: string;

/** The record the tool writes, byte for byte, with this platform's line ends. */
export const RECORD: Buffer;

/** What the tool writes on standard output, "Progress 1" to "Progress 100", with this platform's line ends. */
export const REPORT: Buffer;

/** The status a parent sees here when the tool is given fewer than two arguments: 255, or 4294967295 on Windows. */
export const MISSING_ARGUMENTS: number;

/** The status a parent sees here when the tool cannot write the record: 254, or 4294967294 on Windows. */
export const CANNOT_WRITE: number;
