// Reads the splat PLY layout the training engine writes, for the writers this pipeline has its
// own fast path for: binary little-endian, a single "vertex" element whose properties are all
// 32-bit floats with distinct names. Any other file (ASCII, compressed chunks, other elements or
// types) is answered with null and left to the converter, whose reader knows them; a file of this
// layout with fewer rows than its header announces is refused.

import fs from 'node:fs';

// The columns every splat has, in this order: position, log-scales, DC colour, opacity logit and
// rotation (w first).
export const SPLAT_COLUMNS = ['x', 'y', 'z', 'scale_0', 'scale_1', 'scale_2', 'f_dc_0', 'f_dc_1', 'f_dc_2', 'opacity',
  'rot_0', 'rot_1', 'rot_2', 'rot_3'];

// The SH bands the converter's compressed formats keep: 3 when f_rest_0..44 all exist, 2 or 1
// when the first one missing is f_rest_24 or f_rest_9, else none.
export function shBandsKept(ply) {
  for (let i = 0; i < 45; i++) {
    if (ply.column(`f_rest_${i}`) === undefined) return { 9: 1, 24: 2 }[i] ?? 0;
  }
  return 3;
}

const HEADER_LIMIT = 128 * 1024;
const END_HEADER = '\nend_header\n';
// Rows are read and handed on in slices of about this many bytes, so a large file is never held
// whole beside what is made of it.
const SLICE_BYTES = 4 * 1024 * 1024;

// The storage a PLY file's header names ("ascii", "binary_little_endian", "binary_big_endian"),
// or null when `file` is not a PLY file with a format line.
export function plyStorageFormat(file) {
  const handle = fs.openSync(file, 'r');
  try {
    const buffer = Buffer.alloc(HEADER_LIMIT);
    const length = fs.readSync(handle, buffer, 0, buffer.length, 0);
    const lines = buffer.subarray(0, length).toString('latin1').split(/\r?\n/);
    if (lines[0] !== 'ply') return null;
    for (const line of lines.slice(1)) {
      if (line === 'end_header') break;
      const words = line.trim().split(/\s+/);
      if (words[0] === 'format' && words.length >= 2) return words[1];
    }
    return null;
  } finally {
    fs.closeSync(handle);
  }
}

// The header of the open file: { count, names, comments, bodyOffset }, or null when it is not the
// layout above. `comments` are the comment and obj_info lines as written, in their order.
function readStandardPlyHeader(handle) {
  const buffer = Buffer.alloc(HEADER_LIMIT);
  const length = fs.readSync(handle, buffer, 0, buffer.length, 0);
  const text = buffer.subarray(0, length).toString('latin1');
  const end = text.indexOf(END_HEADER);
  if (!text.startsWith('ply\n') || end < 0) return null;
  const lines = text.slice(0, end).split('\n');
  let count = null;
  let format = null;
  const names = [];
  const comments = [];
  for (const line of lines.slice(1)) {
    const words = line.split(' ');
    switch (words[0]) {
      case 'format': format = line; break;
      case 'comment': case 'obj_info': comments.push(line); break;
      case 'element':
        if (count !== null || words.length !== 3 || words[1] !== 'vertex' || !/^\d+$/.test(words[2])) return null;
        count = Number(words[2]);
        break;
      case 'property':
        if (count === null || words.length !== 3 || words[1] !== 'float') return null;
        names.push(words[2]);
        break;
      default: return null;
    }
  }
  if (format !== 'format binary_little_endian 1.0' || !count || names.length === 0) return null;
  if (new Set(names).size !== names.length) return null;
  return { count, names, comments, bodyOffset: end + END_HEADER.length };
}

// Opens `file` as the standard layout: { count, names, comments, column(name), hasSplatColumns(),
// forEachSlice(visit), close() }, or null. `visit(rows, first, rowCount)` gets the row-major floats of `rowCount` rows starting at
// row `first`; the array is reused between calls.
export function openStandardPly(file) {
  const handle = fs.openSync(file, 'r');
  try {
    const header = readStandardPlyHeader(handle);
    if (!header) {
      fs.closeSync(handle);
      return null;
    }
    const rowBytes = header.names.length * 4;
    // The converter's reader would fill the missing rows with zeros and report success.
    const rowsPresent = Math.floor((fs.fstatSync(handle).size - header.bodyOffset) / rowBytes);
    if (rowsPresent < header.count) {
      throw new Error(`The input splat file is cut short: its header announces ${header.count} splats, it holds ${Math.max(0, rowsPresent)}.`);
    }
    const columns = new Map(header.names.map((name, index) => [name, index]));
    return {
      count: header.count,
      names: header.names,
      comments: header.comments,
      column: (name) => columns.get(name),
      hasSplatColumns: () => SPLAT_COLUMNS.every((name) => columns.has(name)),
      forEachSlice(visit) {
        const sliceRows = Math.max(1, Math.floor(SLICE_BYTES / rowBytes));
        const bytes = new Uint8Array(sliceRows * rowBytes);
        const rows = new Float32Array(bytes.buffer);
        for (let first = 0; first < header.count; first += sliceRows) {
          const rowCount = Math.min(sliceRows, header.count - first);
          const wanted = rowCount * rowBytes;
          let done = 0;
          while (done < wanted) {
            const read = fs.readSync(handle, bytes, done, wanted - done, header.bodyOffset + first * rowBytes + done);
            if (read === 0) throw new Error('The input splat file ended early.');
            done += read;
          }
          visit(rows, first, rowCount);
        }
      },
      close: () => fs.closeSync(handle),
    };
  } catch (error) {
    fs.closeSync(handle);
    throw error;
  }
}
