// Writes SPZ (the format's newest header version) straight from the engine's splat PLY layout:
// the splats quantised exactly as the converter's SPZ library stores them, each stream compressed
// by the zstd command at its fastest level. The library compresses at a high level inside
// WebAssembly, which took about 80% of an SPZ export; at level 1 the file is about as small (a
// little smaller for the engine's SH) and decodes to the very same splats.

import { spawn } from 'node:child_process';

import { writeAll, writeThroughPartial } from './partial-file.mjs';
import { canPackSpz, FRACTIONAL_BITS, packSpz } from './spz-pack.mjs';

const MAGIC = 0x5053474e; // "NGSP"
const VERSION = 4;
const HEADER_BYTES = 32;
const TABLE_ENTRY_BYTES = 16;
const ZSTD_LEVEL = 1;

// `bytes` compressed into one zstd frame that records its size, or null when the zstd command is
// missing or fails (an older one without --stream-size): the converter then writes the file.
function zstd(bytes) {
  return new Promise((resolve) => {
    const child = spawn('zstd', [`-${ZSTD_LEVEL}`, '-q', '-c', `--stream-size=${bytes.length}`],
      { stdio: ['pipe', 'pipe', 'ignore'] });
    const out = [];
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.on('error', () => resolve(null));
    child.on('close', (code) => resolve(code === 0 ? Buffer.concat(out) : null));
    child.stdin.on('error', () => { /* reported by the exit status */ });
    child.stdin.end(bytes);
  });
}

// The whole SPZ file: header, table of stream sizes, the compressed streams.
function ngspFile(packed, frames) {
  const tableBytes = frames.length * TABLE_ENTRY_BYTES;
  const head = Buffer.alloc(HEADER_BYTES + tableBytes);
  head.writeUInt32LE(MAGIC, 0);
  head.writeUInt32LE(VERSION, 4);
  head.writeUInt32LE(packed.count, 8);
  head.writeUInt8(packed.shDegree, 12);
  head.writeUInt8(FRACTIONAL_BITS, 13);
  head.writeUInt8(0, 14); // flags: not antialiased, no extensions
  head.writeUInt8(frames.length, 15);
  head.writeUInt32LE(HEADER_BYTES, 16); // where the table starts
  frames.forEach((frame, s) => {
    head.writeBigUInt64LE(BigInt(frame.length), HEADER_BYTES + s * TABLE_ENTRY_BYTES);
    head.writeBigUInt64LE(BigInt(packed.streams[s].length), HEADER_BYTES + s * TABLE_ENTRY_BYTES + 8);
  });
  return Buffer.concat([head, ...frames]);
}

// Writes `ply` (from openStandardPly) to `output` as SPZ. False, with nothing written, when the splats are not
// for this writer (other columns, SH degree 4, values that are not finite or out of range) or
// zstd is not there to compress them: the converter writes those.
export async function writeSpz(ply, output) {
  if (!canPackSpz(ply)) return false;
  const packed = packSpz(ply);
  if (!packed) return false;
  const frames = await Promise.all(packed.streams.map(zstd));
  if (frames.includes(null)) return false;
  writeThroughPartial(output, (descriptor) => writeAll(descriptor, ngspFile(packed, frames)));
  return true;
}
