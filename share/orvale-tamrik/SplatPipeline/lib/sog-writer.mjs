// Writes SOG (a zip bundle, or meta.json with its WebP images beside it) from the engine's splat
// PLY layout on the processor, with the converter's layout and steps: splats in Morton order,
// positions as 16-bit log-space values in two images, rotations as three components and an
// index, scales and colours through 256-entry codebooks, opacity as a byte, SH through a palette
// of k-means centroids whose coefficients share a codebook. Everything but the palette and the
// rounding comes out as the converter's: positions, rotations and opacity are rounded to their
// nearest step where the pinned converter truncates (half the error, decoded the same way by
// every reader); the palette's k-means is the converter's clustering in the bundle's native
// program (kmeans.mjs), where the converter's own processor k-means takes hours for a trained
// scene, and the codebooks come from the same optimisation as the converter's in far fewer steps
// (quantize-1d.mjs). Like the converter's, the k-means starts from random splats, so two exports
// differ slightly.

import path from 'node:path';

import { companionPrefix } from './companion-names.mjs';
import { startKmeans } from './kmeans.mjs';
import { sortMortonOrder } from './morton-order.mjs';
import { writeAll, writeThroughPartial } from './partial-file.mjs';
import { quantize1d } from './quantize-1d.mjs';
import { shBandsKept, SPLAT_COLUMNS } from './standard-ply.mjs';

const GENERATOR = 'orvale-tamrik convert-splat';
const SH_COEFFICIENTS = [0, 3, 8, 15];

const logTransform = (value) => Math.sign(value) * Math.log(Math.abs(value) + 1);
const sigmoid = (v) => 1 / (1 + Math.exp(-v));

// The splats of `ply` (from openStandardPly): { count, rows (row-major, `stride` floats a row),
// column(name) (one column's values, made once), source(name) (a column's place in a row),
// bands (the SH bands kept) }; null when a splat column is missing.
export function readSplatTable(ply) {
  if (!ply.hasSplatColumns()) return null;
  const count = ply.count;
  const stride = ply.names.length;
  const rows = new Float32Array(count * stride);
  ply.forEachSlice((slice, first, rowCount) => rows.set(slice.subarray(0, rowCount * stride), first * stride));
  const columns = new Map();
  const column = (name) => {
    if (!columns.has(name)) {
      const source = ply.column(name);
      const values = new Float32Array(count);
      for (let i = 0; i < count; i++) values[i] = rows[i * stride + source];
      columns.set(name, values);
    }
    return columns.get(name);
  };
  return { count, rows, stride, column, bands: shBandsKept(ply), source: (name) => ply.column(name) };
}

// Writes `ply` (from openStandardPly) to `output` as SOG: a zip bundle when `bundle`, else
// meta.json (named `output`) with the images beside it. `converter` is the converter's library
// (its WebP codec and zip writer). False, with nothing written, when a splat column is missing.
export async function writeSog(ply, output, bundle, converter) {
  const table = readSplatTable(ply);
  if (!table) return false;
  const indices = new Uint32Array(table.count);
  for (let i = 0; i < table.count; ++i) indices[i] = i;
  sortMortonOrder(table.column('x'), table.column('y'), table.column('z'), indices);
  await writeSogOfRows(table, indices, output, bundle, converter);
  return true;
}

// Writes the splats `indices` of `table` (from readSplatTable), in that order, as SOG.
export async function writeSogOfRows(table, indices, output, bundle, converter) {
  const { rows, stride } = table;
  const count = indices.length;
  const [x, y, z, s0, s1, s2, c0, c1, c2, opacity, r0, r1, r2, r3] = SPLAT_COLUMNS.map(table.column);
  const width = Math.ceil(Math.sqrt(count) / 4) * 4;
  const height = Math.ceil(count / width / 4) * 4;
  const image = () => new Uint8Array(width * height * 4);
  // Each image is encoded as soon as it is made, while the palette program clusters on every
  // core: this thread would otherwise wait for it idle.
  const codec = await converter.WebPCodec.create();
  const files = [];
  // Sidecar images are named after their meta file ("scan-meta.json" has "scan-means_l.webp"
  // beside it), so that exports into one folder keep apart, in names a web viewer loads as they
  // stand (companion-names.mjs); meta.json's own are the bare names.
  const prefix = bundle ? '' : companionPrefix(output, 'meta.json');
  const encode = (name, rgba, w = width, h = height) => {
    files.push([prefix + name, codec.encodeLosslessRGBA(rgba, w, h)]);
    return prefix + name;
  };

  // SH rows in the file's order (channel-major f_rest), clustered into the palette from here on.
  const bands = table.bands;
  const coefficients = SH_COEFFICIENTS[bands];
  const dims = coefficients * 3;
  const paletteSize = Math.min(64, 2 ** Math.floor(Math.log2(count / 1024))) * 1024;
  let palette = null;
  if (bands > 0) {
    const sources = Array.from({ length: dims }, (_, j) => table.source(`f_rest_${j}`));
    const points = new Float32Array(count * dims);
    for (let i = 0; i < count; i++) {
      const row = indices[i] * stride;
      for (let j = 0; j < dims; j++) points[i * dims + j] = rows[row + sources[j]];
    }
    palette = startKmeans(points, count, dims, paletteSize);
    await palette.sent;
  }

  // Positions: log-space, 16 bits over the bounds, low and high bytes in two images.
  const bounds = [x, y, z].map((values) => {
    let min = Infinity, max = -Infinity;
    for (const i of indices) {
      if (values[i] < min) min = values[i];
      if (values[i] > max) max = values[i];
    }
    return [logTransform(min), logTransform(max)];
  });
  const meansL = image();
  const meansU = image();
  for (let i = 0; i < count; ++i) {
    const index = indices[i];
    [x, y, z].forEach((values, axis) => {
      const [min, max] = bounds[axis];
      // Rounded to the nearest step, half a step at most from the value (the readers' decoding
      // is the same as for truncated values, which err by up to a whole step).
      const v = Math.round(65535 * (logTransform(values[index]) - min) / (max - min));
      meansL[i * 4 + axis] = v & 0xff;
      meansU[i * 4 + axis] = (v >> 8) & 0xff;
    });
    meansL[i * 4 + 3] = 0xff;
    meansU[i * 4 + 3] = 0xff;
  }
  const meansFiles = [encode('means_l.webp', meansL), encode('means_u.webp', meansU)];

  // Rotations: normalised, sign of the largest component made positive, the other three scaled
  // by sqrt(2) into bytes, the largest one's index in the fourth byte.
  const quats = image();
  const q = [0, 0, 0, 0];
  for (let i = 0; i < count; ++i) {
    const index = indices[i];
    q[0] = r0[index]; q[1] = r1[index]; q[2] = r2[index]; q[3] = r3[index];
    const l = Math.sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (let j = 0; j < 4; j++) q[j] /= l;
    const largest = q.reduce((v, _, j) => (Math.abs(q[j]) > Math.abs(q[v]) ? j : v), 0);
    if (q[largest] < 0) for (let j = 0; j < 4; j++) q[j] *= -1;
    for (let j = 0; j < 4; j++) q[j] *= Math.sqrt(2);
    const others = [[1, 2, 3], [0, 2, 3], [0, 1, 3], [0, 1, 2]][largest];
    for (let j = 0; j < 3; j++) quats[i * 4 + j] = Math.round(255 * (q[others[j]] * 0.5 + 0.5));
    quats[i * 4 + 3] = 252 + largest;
  }
  const quatsFile = encode('quats.webp', quats);

  // Per-splat byte columns, already in the file's order (a fourth column absent is opaque 255).
  const tableImage = (columns) => {
    const data = image();
    for (let i = 0; i < count; ++i) {
      for (let c = 0; c < 4; c++) data[i * 4 + c] = c < columns.length ? columns[c][i] : c === 3 ? 255 : 0;
    }
    return data;
  };
  // The columns of this file's splats in its order: the codebooks are fitted to them alone.
  const ofRows = (values) => {
    const picked = new Float32Array(count);
    for (let i = 0; i < count; ++i) picked[i] = values[indices[i]];
    return picked;
  };
  const scales = quantize1d([s0, s1, s2].map(ofRows));
  const scalesFile = encode('scales.webp', tableImage(scales.labels));
  const colors = quantize1d([c0, c1, c2].map(ofRows));
  const alpha = new Uint8Array(count);
  for (let i = 0; i < count; ++i) alpha[i] = Math.round(Math.max(0, Math.min(255, sigmoid(opacity[indices[i]]) * 255)));
  const sh0File = encode('sh0.webp', tableImage([...colors.labels, alpha]));

  const meta = {
    version: 2,
    asset: { generator: GENERATOR },
    count,
    means: { mins: bounds.map((b) => b[0]), maxs: bounds.map((b) => b[1]), files: meansFiles },
    scales: { codebook: Array.from(scales.centroids), files: [scalesFile] },
    quats: { files: [quatsFile] },
    sh0: { codebook: Array.from(colors.centroids), files: [sh0File] },
  };

  // SH: the palette's centroids, their coefficients through one codebook; each splat's palette
  // index in two bytes.
  if (palette) {
    const { centroids, centroidCount, labels } = await palette.result;
    const centroidColumns = Array.from({ length: dims }, (_, j) => {
      const values = new Float32Array(centroidCount);
      for (let c = 0; c < centroidCount; c++) values[c] = centroids[c * dims + j];
      return values;
    });
    const codebook = quantize1d(centroidColumns);
    const labelImage = image();
    for (let i = 0; i < count; ++i) {
      const label = labels[i];
      labelImage[i * 4] = label & 0xff;
      labelImage[i * 4 + 1] = (label >> 8) & 0xff;
      labelImage[i * 4 + 3] = 0xff;
    }
    const rowsOfCentroids = Math.ceil(centroidCount / 64);
    const centroidImage = new Uint8Array(64 * coefficients * rowsOfCentroids * 4);
    for (let c = 0; c < centroidCount; ++c) {
      for (let j = 0; j < coefficients; ++j) {
        const o = c * coefficients * 4 + j * 4;
        centroidImage[o] = codebook.labels[j][c];
        centroidImage[o + 1] = codebook.labels[coefficients + j][c];
        centroidImage[o + 2] = codebook.labels[2 * coefficients + j][c];
        centroidImage[o + 3] = 0xff;
      }
    }
    const shNFiles = [encode('shN_centroids.webp', centroidImage, 64 * coefficients, rowsOfCentroids),
      encode('shN_labels.webp', labelImage)];
    meta.shN = { count: paletteSize, bands, codebook: Array.from(codebook.centroids), files: shNFiles };
  }

  const metaJson = new TextEncoder().encode(JSON.stringify(meta));
  if (bundle) {
    await writeBundle(output, [...files, ['meta.json', metaJson]], converter);
  } else {
    for (const [name, bytes] of files) writeFileThroughPartial(path.join(path.dirname(output), name), bytes);
    writeFileThroughPartial(output, metaJson);
  }
}

function writeFileThroughPartial(file, bytes) {
  writeThroughPartial(file, (descriptor) => writeAll(descriptor, bytes));
}

// The files, stored uncompressed in a zip by the converter's zip writer, as its SOG bundles are.
async function writeBundle(output, files, converter) {
  const parts = [];
  const zip = new converter.ZipFileSystem({ write: async (data) => { parts.push(Buffer.from(data)); }, close: async () => {} });
  for (const [name, bytes] of files) {
    const entry = await zip.createWriter(name);
    await entry.write(bytes);
    await entry.close();
  }
  await zip.close();
  writeFileThroughPartial(output, Buffer.concat(parts));
}
