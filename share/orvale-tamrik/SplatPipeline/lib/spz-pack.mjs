// The SPZ quantisation of splats in the engine's PLY layout, value for value what the SPZ library
// (the converter's) stores, computed in single precision as the library does: positions as 24-bit
// fixed point with 12 fractional bits, opacity through a sigmoid to 8 bits, colours and log-scales
// to 8 bits, rotations as the three smallest quaternion components (9 bits and a sign each), SH to
// 5 bits for the first band and 4 for the others. The PLY axes (right, down, forward) become the
// format's (right, up, back): y and z change sign, and so do the quaternion's y and z and every SH
// coefficient odd in y or z.

import { SPLAT_COLUMNS } from './standard-ply.mjs';

const f = Math.fround;

// f_rest counts per SH degree up to 3 (the axis signs below go that far; degree 4 is left to the
// converter).
const SH_REST_COUNTS = [0, 9, 24, 45];

// C's round(): halves away from zero.
const round = (x) => (x < 0 ? -Math.floor(-x + 0.5) : Math.floor(x + 0.5));
const toByte = (x) => Math.min(255, Math.max(0, round(x)));

// The sign of each SH basis function (degree 1 to 3, in PLY order) when y and z change sign.
const SH_AXIS_SIGNS = [-1, -1, 1, -1, 1, 1, -1, 1, -1, 1, -1, -1, 1, -1, 1];
const FIRST_BAND_COEFFICIENTS = 9;
const FIRST_BAND_BUCKET = 1 << (8 - 5);
const OTHER_BANDS_BUCKET = 1 << (8 - 4);
export const FRACTIONAL_BITS = 12;
const FIXED_SCALE = 1 << FRACTIONAL_BITS;
// Beyond this a position has no 32-bit fixed-point value.
const POSITION_LIMIT = 2 ** 31 / FIXED_SCALE;
const COLOR_SCALE = f(f(0.15) * 255);
const COLOR_OFFSET = f(0.5 * 255);
const SQRT1_2 = f(Math.SQRT1_2);

function quantizeSH(value, bucket) {
  const q = round(f(value * 128)) + 128;
  return Math.min(255, Math.max(0, Math.floor((q + bucket / 2) / bucket) * bucket));
}

// The packed streams of `ply` (from openStandardPly; canPackSpz(ply) true) in the format's order:
// positions, opacities, colours, scales, rotations and, with SH, the SH coefficients. Null when a
// value is not finite or a position lies beyond the fixed-point range, which the library handles
// in its own way.
export function packSpz(ply) {
  const count = ply.count;
  const stride = ply.names.length;
  const restCount = ply.names.filter((name) => name.startsWith('f_rest_')).length;
  const perChannel = restCount / 3;
  const positions = new Uint8Array(count * 9);
  const alphas = new Uint8Array(count);
  const colors = new Uint8Array(count * 3);
  const scales = new Uint8Array(count * 3);
  const rotations = new Uint8Array(count * 4);
  const sh = new Uint8Array(count * restCount);
  const [x, y, z, s0, s1, s2, c0, c1, c2, opacity, r0, r1, r2, r3] = SPLAT_COLUMNS.map((name) => ply.column(name));
  // sh[i * restCount + k * 3 + channel] = f_rest_{channel * perChannel + k}, interleaved by channel.
  const shSource = Int32Array.from({ length: restCount },
    (_, j) => ply.column(`f_rest_${(j % 3) * perChannel + Math.floor(j / 3)}`));
  const shSign = Int8Array.from({ length: restCount }, (_, j) => SH_AXIS_SIGNS[Math.floor(j / 3)]);
  const otherColumns = [s0, s1, s2, c0, c1, c2, opacity, r0, r1, r2, r3];
  const quaternion = new Float64Array(4);
  let representable = true;

  const putPosition = (i, axis, value) => {
    if (!(Math.abs(value) < POSITION_LIMIT)) representable = false;
    const fixed = round(f(value * FIXED_SCALE)) | 0;
    const o = i * 9 + axis * 3;
    positions[o] = fixed & 0xff;
    positions[o + 1] = (fixed >> 8) & 0xff;
    positions[o + 2] = (fixed >> 16) & 0xff;
  };

  ply.forEachSlice((rows, first, rowCount) => {
    for (let r = 0; r < rowCount && representable; r++) {
      const b = r * stride;
      const i = first + r;
      putPosition(i, 0, rows[b + x]);
      putPosition(i, 1, -rows[b + y]);
      putPosition(i, 2, -rows[b + z]);
      scales[i * 3] = toByte(f(f(rows[b + s0] + 10) * 16));
      scales[i * 3 + 1] = toByte(f(f(rows[b + s1] + 10) * 16));
      scales[i * 3 + 2] = toByte(f(f(rows[b + s2] + 10) * 16));
      colors[i * 3] = toByte(f(f(rows[b + c0] * COLOR_SCALE) + COLOR_OFFSET));
      colors[i * 3 + 1] = toByte(f(f(rows[b + c1] * COLOR_SCALE) + COLOR_OFFSET));
      colors[i * 3 + 2] = toByte(f(f(rows[b + c2] * COLOR_SCALE) + COLOR_OFFSET));
      alphas[i] = toByte(f(f(1 / f(1 + f(Math.exp(-rows[b + opacity])))) * 255));

      // The unit quaternion (x, y, z, w) with the largest component left out: its index in the
      // top two bits, then for each other component a sign bit (relative to the largest) and a
      // 9-bit magnitude scaled by sqrt(2).
      quaternion[0] = rows[b + r1];
      quaternion[1] = rows[b + r2];
      quaternion[2] = rows[b + r3];
      quaternion[3] = rows[b + r0];
      const q0 = quaternion[0], q1 = quaternion[1], q2 = quaternion[2], q3 = quaternion[3];
      const norm = f(Math.sqrt(f(f(f(f(q0 * q0) + f(q1 * q1)) + f(q2 * q2)) + f(q3 * q3))));
      quaternion[0] = f(q0 / norm);
      quaternion[1] = -f(q1 / norm);
      quaternion[2] = -f(q2 / norm);
      quaternion[3] = f(q3 / norm);
      let largest = 0;
      for (let k = 1; k < 4; k++) if (Math.abs(quaternion[k]) > Math.abs(quaternion[largest])) largest = k;
      const negate = quaternion[largest] < 0 ? 1 : 0;
      let packed = largest;
      for (let k = 0; k < 4; k++) {
        if (k === largest) continue;
        const sign = (quaternion[k] < 0 ? 1 : 0) ^ negate;
        const magnitude = Math.floor(f(f(511 * f(Math.abs(quaternion[k]) / SQRT1_2)) + 0.5));
        packed = ((packed << 10) | (sign << 9) | magnitude) >>> 0;
      }
      rotations[i * 4] = packed & 0xff;
      rotations[i * 4 + 1] = (packed >>> 8) & 0xff;
      rotations[i * 4 + 2] = (packed >>> 16) & 0xff;
      rotations[i * 4 + 3] = (packed >>> 24) & 0xff;

      const o = i * restCount;
      for (let j = 0; j < restCount; j++) {
        const value = shSign[j] * rows[b + shSource[j]];
        if (!Number.isFinite(value)) representable = false;
        sh[o + j] = quantizeSH(value, j < FIRST_BAND_COEFFICIENTS ? FIRST_BAND_BUCKET : OTHER_BANDS_BUCKET);
      }
      for (const column of otherColumns) if (!Number.isFinite(rows[b + column])) representable = false;
    }
  });
  if (!representable) return null;
  const streams = [positions, alphas, colors, scales, rotations];
  if (restCount > 0) streams.push(sh);
  return { count, shDegree: SH_REST_COUNTS.indexOf(restCount), streams };
}

// Whether `ply` holds every column SPZ stores, with a whole number of SH bands the format knows.
export function canPackSpz(ply) {
  if (!ply.hasSplatColumns()) return false;
  const restCount = ply.names.filter((name) => name.startsWith('f_rest_')).length;
  if (!SH_REST_COUNTS.includes(restCount)) return false;
  for (let i = 0; i < restCount; i++) if (ply.column(`f_rest_${i}`) === undefined) return false;
  return true;
}
