// Writes SPZ straight from the engine's splat PLY layout with the SPZ library the converter
// itself uses, filling the library's splat arrays in one pass over the file's rows. The bytes are
// the converter's: same library, same arrays, same packing options. Reading through the converter
// instead costs its whole bundle's start-up and two copies of every value (file rows to columns,
// columns to the library's arrays). Most of what remains is the library's own compression.

import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

// f_rest counts per SH degree, as the SPZ format stores them.
const SH_REST_COUNTS = [0, 9, 24, 45, 72];
const REQUIRED = ['x', 'y', 'z', 'scale_0', 'scale_1', 'scale_2', 'f_dc_0', 'f_dc_1', 'f_dc_2', 'opacity',
  'rot_0', 'rot_1', 'rot_2', 'rot_3'];

let spzModule = null;
// Starts compiling the SPZ library (a large WebAssembly module) so it overlaps the reading. The
// package is ES module code in a package not marked as one, which Node before 20.19 would read as
// CommonJS, so its source is imported as a module by content.
function loadSpzLibrary() {
  spzModule ??= (async () => {
    const source = fs.readFileSync(createRequire(import.meta.url).resolve('@adobe/spz'));
    const { default: createSpzModule } = await import(`data:text/javascript;base64,${source.toString('base64')}`);
    return createSpzModule();
  })();
  return spzModule;
}

// Whether `ply` (from openStandardPly) holds everything the SPZ writer needs.
export function canWriteSpz(ply) {
  if (!REQUIRED.every((name) => ply.column(name) !== undefined)) return false;
  const restCount = ply.names.filter((name) => name.startsWith('f_rest_')).length;
  if (!SH_REST_COUNTS.includes(restCount)) return false;
  for (let i = 0; i < restCount; i++) if (ply.column(`f_rest_${i}`) === undefined) return false;
  return true;
}

// The library's splat arrays from the rows: quaternions w-last, SH interleaved by colour channel.
function gaussianCloud(ply) {
  const count = ply.count;
  const stride = ply.names.length;
  const restCount = ply.names.filter((name) => name.startsWith('f_rest_')).length;
  const perChannel = restCount / 3;
  const positions = new Float32Array(count * 3);
  const scales = new Float32Array(count * 3);
  const rotations = new Float32Array(count * 4);
  const alphas = new Float32Array(count);
  const colors = new Float32Array(count * 3);
  const sh = new Float32Array(count * restCount);
  const [x, y, z, s0, s1, s2, c0, c1, c2, opacity, r0, r1, r2, r3] = REQUIRED.map((name) => ply.column(name));
  // sh[i * restCount + k * 3 + channel] = f_rest_{channel * perChannel + k}
  const shSource = Int32Array.from({ length: restCount },
    (_, j) => ply.column(`f_rest_${(j % 3) * perChannel + Math.floor(j / 3)}`));
  ply.forEachSlice((rows, first, rowCount) => {
    for (let r = 0; r < rowCount; r++) {
      const b = r * stride;
      const i = first + r;
      const i3 = i * 3;
      const i4 = i * 4;
      positions[i3] = rows[b + x];
      positions[i3 + 1] = rows[b + y];
      positions[i3 + 2] = rows[b + z];
      scales[i3] = rows[b + s0];
      scales[i3 + 1] = rows[b + s1];
      scales[i3 + 2] = rows[b + s2];
      colors[i3] = rows[b + c0];
      colors[i3 + 1] = rows[b + c1];
      colors[i3 + 2] = rows[b + c2];
      alphas[i] = rows[b + opacity];
      rotations[i4] = rows[b + r1];
      rotations[i4 + 1] = rows[b + r2];
      rotations[i4 + 2] = rows[b + r3];
      rotations[i4 + 3] = rows[b + r0];
      const o = i * restCount;
      for (let j = 0; j < restCount; j++) sh[o + j] = rows[b + shSource[j]];
    }
  });
  return {
    numPoints: count, shDegree: SH_REST_COUNTS.indexOf(restCount), antialiased: false, extensions: [],
    positions, scales, rotations, alphas, colors, sh,
  };
}

// Writes `ply` to `output` as SPZ (the newest header version, 5-bit first-band and 4-bit higher
// SH, PLY axes), through a hidden name in the same folder so a stopped run leaves no partial file.
export async function writeSpz(ply, output) {
  const library = loadSpzLibrary();
  const cloud = gaussianCloud(ply);
  const spz = await library;
  const bytes = spz.saveSpzToBuffer(cloud, {
    version: spz.LATEST_SPZ_HEADER_VERSION, from: spz.CoordinateSystem.RDF, sh1Bits: 5, shRestBits: 4,
  });
  const partial = path.join(path.dirname(output), `.${path.basename(output)}.${process.pid}.partial`);
  try {
    fs.writeFileSync(partial, bytes);
    fs.renameSync(partial, output);
  } catch (error) {
    fs.rmSync(partial, { force: true });
    throw error;
  }
}
