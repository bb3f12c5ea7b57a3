// Writes a splat PLY of the engine's layout to another PLY: the same rows under the same header,
// its comments kept (the engine's "Vertical axis" among them, which readers of the scene use to
// stand it upright; the converter would drop them), so the rows are copied as they are instead of
// being split into columns and joined again value by value.

import { writeAll, writeThroughPartial } from './partial-file.mjs';

// Writes `ply` (from openStandardPly) to `output`. False, with nothing written, when it lacks a
// splat column, which the converter refuses.
export function writePly(ply, output) {
  if (!ply.hasSplatColumns()) return false;
  const header = ['ply', 'format binary_little_endian 1.0', ...ply.comments, `element vertex ${ply.count}`,
    ...ply.names.map((name) => `property float ${name}`), 'end_header', ''].join('\n');
  const rowBytes = ply.names.length * 4;
  writeThroughPartial(output, (descriptor) => {
    writeAll(descriptor, Buffer.from(header, 'latin1'));
    ply.forEachSlice((rows, first, rowCount) => writeAll(descriptor, new Uint8Array(rows.buffer, 0, rowCount * rowBytes)));
  });
  return true;
}
