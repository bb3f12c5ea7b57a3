// k-means of the SOG SH palette, as the converter clusters it (random distinct starting points,
// ten rounds of nearest-centroid assignment and averaging, an empty cluster restarted at a random
// point), run by the bundle's native program bin/sog-palette beside the conversion script. Its
// search for the nearest of up to 65,536 centroids is a matrix product: hours of JavaScript for a
// million splats become a minute.

import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { trackChild } from './child-processes.mjs';

const ROUNDS = 10;

function paletteProgram() {
  const program = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'bin', 'sog-palette');
  if (!fs.existsSync(program)) throw new Error(`The SOG palette program is not built (expected ${program}).`);
  return program;
}

// The program's own complaint, for the script's one "Error:" line.
function programFailure(code, signal, stderr) {
  const line = stderr.split(/\r?\n/).map((l) => l.trim()).find((l) => l.startsWith('Error:'));
  if (line) return line.slice('Error:'.length).trim();
  if (signal) return `The SOG palette program was stopped by ${signal}.`;
  return `The SOG palette program failed with exit status ${code}.`;
}

// Starts the k-means of `count` rows of `dims` in `points` into `k` clusters: { sent, result }.
// `sent` settles once the program holds every row, from when this thread may do other work (it
// must yield until then, or the rows wait in the pipe); `result` gives { centroids (k rows of
// dims), centroidCount, labels }. With fewer points than clusters every point is its own centroid.
export function startKmeans(points, count, dims, k) {
  if (count < k) {
    const labels = Uint32Array.from({ length: count }, (_, i) => i);
    return { sent: Promise.resolve(), result: Promise.resolve({ centroids: points.slice(), centroidCount: count, labels }) };
  }
  const seed = crypto.randomBytes(6).readUIntBE(0, 6);
  const args = ['--dimensions', String(dims), '--clusters', String(k), '--rounds', String(ROUNDS), '--seed', String(seed)];
  const child = trackChild(spawn(paletteProgram(), args, { stdio: ['pipe', 'pipe', 'pipe'] }));
  const chunks = [];
  let stderr = '';
  child.stdout.on('data', (chunk) => chunks.push(chunk));
  child.stderr.setEncoding('utf8').on('data', (chunk) => { stderr += chunk; });
  const ended = new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('close', (code, signal) => resolve({ code, signal }));
  });
  // A program that fails early closes its input: its message tells why, not the broken pipe.
  const sent = new Promise((resolve) => {
    child.stdin.on('error', resolve);
    child.stdin.end(Buffer.from(points.buffer, points.byteOffset, count * dims * Float32Array.BYTES_PER_ELEMENT), resolve);
  });
  const result = ended.then(({ code, signal }) => {
    if (code !== 0 || signal) throw new Error(programFailure(code, signal, stderr));
    const output = Buffer.concat(chunks);
    const centroidBytes = k * dims * Float32Array.BYTES_PER_ELEMENT;
    if (output.length !== centroidBytes + count * Uint32Array.BYTES_PER_ELEMENT) {
      throw new Error(`The SOG palette program answered ${output.length} bytes, not ${k} centroids and ${count} labels.`);
    }
    // Copied out: a Buffer's bytes may start anywhere in its pool, unaligned for typed arrays.
    const centroids = new Float32Array(k * dims);
    new Uint8Array(centroids.buffer).set(output.subarray(0, centroidBytes));
    const labels = new Uint32Array(count);
    new Uint8Array(labels.buffer).set(output.subarray(centroidBytes));
    return { centroids, centroidCount: k, labels };
  });
  // Its failure is reported where `result` is awaited, or not at all when the caller fails first.
  result.catch(() => {});
  return { sent, result };
}
