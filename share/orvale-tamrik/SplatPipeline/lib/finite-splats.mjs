// Splats with a value that is not a finite number (NaN or infinity, what a diverged training
// step leaves) are left out of the compressed formats: one such value makes the codebooks,
// bounds and palettes of every other splat non-finite too, and JSON writes those as null.

import fs from 'node:fs';

import { writeAll } from './partial-file.mjs';
import { SPLAT_COLUMNS } from './standard-ply.mjs';

// The columns the compressed formats store: the splat columns and every SH coefficient.
function storedColumns(ply) {
  return ply.names.filter((name) => SPLAT_COLUMNS.includes(name) || name.startsWith('f_rest_')).map(ply.column);
}

// { kept, keep } of `ply` (from openStandardPly): how many splats have finite values in every
// stored column, and a byte per splat, 1 for those.
export function findFiniteSplats(ply) {
  const columns = storedColumns(ply);
  const stride = ply.names.length;
  const keep = new Uint8Array(ply.count);
  let kept = 0;
  ply.forEachSlice((rows, first, rowCount) => {
    for (let r = 0; r < rowCount; r++) {
      const row = r * stride;
      let finite = 1;
      for (const column of columns) {
        if (!Number.isFinite(rows[row + column])) {
          finite = 0;
          break;
        }
      }
      keep[first + r] = finite;
      kept += finite;
    }
  });
  return { kept, keep };
}

// Writes the splats of `ply` marked in `keep` (`kept` of them) to `output` in the same layout.
export function writeKeptSplats(ply, keep, kept, output) {
  const header = ['ply', 'format binary_little_endian 1.0', `element vertex ${kept}`,
    ...ply.names.map((name) => `property float ${name}`), 'end_header', ''].join('\n');
  const rowBytes = ply.names.length * 4;
  const descriptor = fs.openSync(output, 'w');
  try {
    writeAll(descriptor, Buffer.from(header, 'latin1'));
    ply.forEachSlice((rows, first, rowCount) => {
      const bytes = new Uint8Array(rows.buffer, 0, rowCount * rowBytes);
      // Runs of kept rows are written whole.
      for (let r = 0; r < rowCount;) {
        if (!keep[first + r]) {
          r++;
          continue;
        }
        let end = r;
        while (end < rowCount && keep[first + end]) end++;
        writeAll(descriptor, bytes.subarray(r * rowBytes, end * rowBytes));
        r = end;
      }
    });
  } finally {
    fs.closeSync(descriptor);
  }
}
