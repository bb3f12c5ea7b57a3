// Writes an LOD package of one level on the processor, laid out as the converter's LOD writer
// lays out its level 0: lod-meta.json with a tree of spatial chunks over the splats, and the
// splats of every chunk file in a SOG sidecar folder "0_N" beside it (with the index's name
// before it), written by sog-writer.mjs.
// The converter would compress those folders with its own SOG writer, which has no usable
// processor path for a trained scene.

import fs from 'node:fs';
import path from 'node:path';

import { companionPrefix } from './companion-names.mjs';
import { sortMortonOrder } from './morton-order.mjs';
import { writeAll, writeThroughPartial } from './partial-file.mjs';
import { readSplatTable, writeSogOfRows } from './sog-writer.mjs';

const GENERATOR = 'orvale-tamrik convert-splat';
// The converter's defaults: chunk files of about 512 Ki splats, chunks of at most 16 units across.
const CHUNK_SPLATS = 512 * 1024;
const CHUNK_EXTENT = 16;
const LEAF_SPLATS = 256;

// Reorders `indices` so that the one at `k` holds the value it would hold sorted by
// `values`, with no larger value before it and no smaller one after it.
function quickselect(values, indices, k) {
  let left = 0;
  let right = indices.length - 1;
  while (right > left) {
    const pivot = values[indices[(left + right) >>> 1]];
    let i = left;
    let j = right;
    while (i <= j) {
      while (values[indices[i]] < pivot) i++;
      while (values[indices[j]] > pivot) j--;
      if (i <= j) {
        const t = indices[i]; indices[i] = indices[j]; indices[j] = t;
        i++;
        j--;
      }
    }
    if (k <= j) right = j;
    else if (k >= i) left = i;
    else return;
  }
}

function centroidBounds(axes, indices) {
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (const index of indices) {
    for (let a = 0; a < 3; a++) {
      const v = axes[a][index];
      if (v < min[a]) min[a] = v;
      if (v > max[a]) max[a] = v;
    }
  }
  return { min, max };
}

const largestAxis = ({ min, max }) => [0, 1, 2].reduce((best, a) => (max[a] - min[a] > max[best] - min[best] ? a : best), 0);

// Halves the splats along the longest side of their centres' bounds down to leaves of 256.
function splitTree(axes, indices) {
  const aabb = centroidBounds(axes, indices);
  if (indices.length <= LEAF_SPLATS) return { count: indices.length, aabb, indices };
  const mid = indices.length >>> 1;
  quickselect(axes[largestAxis(aabb)], indices, mid);
  const left = splitTree(axes, indices.subarray(0, mid));
  const right = splitTree(axes, indices.subarray(mid));
  return { count: left.count + right.count, aabb, left, right };
}

// The bounds of the splats' ellipsoids' boxes (scale e^s along the rotated axes).
function splatBounds(table, indices) {
  const [x, y, z, s0, s1, s2, w, qx, qy, qz] = ['x', 'y', 'z', 'scale_0', 'scale_1', 'scale_2', 'rot_0', 'rot_1', 'rot_2',
    'rot_3'].map(table.column);
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (const i of indices) {
    const l = Math.hypot(w[i], qx[i], qy[i], qz[i]);
    const [a, b, c, d] = [w[i] / l, qx[i] / l, qy[i] / l, qz[i] / l];
    const m = [
      [1 - 2 * (c * c + d * d), 2 * (b * c - a * d), 2 * (b * d + a * c)],
      [2 * (b * c + a * d), 1 - 2 * (b * b + d * d), 2 * (c * d - a * b)],
      [2 * (b * d - a * c), 2 * (c * d + a * b), 1 - 2 * (b * b + c * c)],
    ];
    const s = [Math.exp(s0[i]), Math.exp(s1[i]), Math.exp(s2[i])];
    const centre = [x[i], y[i], z[i]];
    const lo = [], hi = [];
    for (let r = 0; r < 3; r++) {
      const extent = Math.abs(m[r][0]) * s[0] + Math.abs(m[r][1]) * s[1] + Math.abs(m[r][2]) * s[2];
      lo.push(centre[r] - extent);
      hi.push(centre[r] + extent);
    }
    // A splat of broken numbers would make every bound above it infinite.
    if (![...lo, ...hi].every(Number.isFinite)) continue;
    for (let r = 0; r < 3; r++) {
      min[r] = Math.min(min[r], lo[r]);
      max[r] = Math.max(max[r], hi[r]);
    }
  }
  return { min, max };
}

// Writes `ply` (from openStandardPly) to `output` (the lod-meta.json) with the chunk folders
// beside it; false, with nothing written, when a splat column is missing.
export async function writeLod(ply, output, converter, { chunkSplats = CHUNK_SPLATS, chunkExtent = CHUNK_EXTENT } = {}) {
  const table = readSplatTable(ply);
  if (!table) return false;
  const axes = ['x', 'y', 'z'].map(table.column);
  const all = new Uint32Array(table.count);
  for (let i = 0; i < table.count; i++) all[i] = i;
  const root = splitTree(axes, all);

  // Chunks: subtrees no larger than a chunk file and no wider than a chunk, filling the chunk
  // files in order; a file takes chunks until it holds more than its share.
  const files = [[]];
  const filenames = [];
  // The chunk folders are named after the package's index ("scan-lod-meta.json" has "scan-0_0"
  // beside it), so that packages exported into one folder keep apart, in names a web viewer loads
  // as they stand (companion-names.mjs); lod-meta.json's own are the bare "0_N".
  const unitName = (f) => `${companionPrefix(output, 'lod-meta.json')}0_${f}`;
  const chunk = (node) => {
    const { min, max } = node.aabb;
    if (!node.indices && (node.count > chunkSplats || max[largestAxis(node.aabb)] - min[largestAxis(node.aabb)] > chunkExtent)) {
      const children = [chunk(node.left), chunk(node.right)];
      const bound = {
        min: [0, 1, 2].map((a) => Math.min(children[0].bound.min[a], children[1].bound.min[a])),
        max: [0, 1, 2].map((a) => Math.max(children[0].bound.max[a], children[1].bound.max[a])),
      };
      return { bound, children };
    }
    const indices = [];
    const gather = (n) => {
      if (n.indices) indices.push(n.indices);
      else { gather(n.left); gather(n.right); }
    };
    gather(node);
    const splats = Uint32Array.from(indices.flatMap((part) => Array.from(part)));
    const file = files[files.length - 1];
    const offset = file.reduce((sum, part) => sum + part.length, 0);
    const filename = `${unitName(files.length - 1)}/meta.json`;
    if (!filenames.includes(filename)) filenames.push(filename);
    file.push(splats);
    if (offset + splats.length > chunkSplats) files.push([]);
    return { bound: splatBounds(table, splats), lods: { 0: { file: filenames.indexOf(filename), offset, count: splats.length } } };
  };
  const tree = chunk(root);

  const folder = path.dirname(output);
  for (let f = 0; f < files.length; f++) {
    if (files[f].length === 0) continue;
    // Each chunk's splats in their own Morton order, the chunks one after another.
    const order = new Uint32Array(files[f].reduce((sum, part) => sum + part.length, 0));
    let offset = 0;
    for (const part of files[f]) {
      order.set(part, offset);
      sortMortonOrder(axes[0], axes[1], axes[2], order.subarray(offset, offset + part.length));
      offset += part.length;
    }
    const unit = path.join(folder, unitName(f));
    fs.mkdirSync(unit, { recursive: true });
    await writeSogOfRows(table, order, path.join(unit, 'meta.json'), false, converter);
  }

  // The index last: a run that fails on the way leaves no package that looks whole.
  const meta = { version: 1, asset: { generator: GENERATOR }, count: table.count, counts: [table.count], lodLevels: 1, filenames, tree };
  // Bounds to a float's precision, about seven digits.
  const json = JSON.stringify(meta, (_, v) => (typeof v === 'number' && Number.isFinite(v) && !Number.isInteger(v) ? +v.toPrecision(7) : v));
  writeThroughPartial(output, (descriptor) => writeAll(descriptor, new TextEncoder().encode(json)));
  return true;
}
