// Writes an output file through a hidden name in its folder, renamed over the output when it is
// complete, so a stopped or failed run never leaves a partial file under the output's name.

import fs from 'node:fs';
import path from 'node:path';

// Calls `write(descriptor)` on the hidden file, then puts it in place.
export function writeThroughPartial(output, write) {
  const partial = path.join(path.dirname(output), `.${path.basename(output)}.${process.pid}.partial`);
  try {
    const descriptor = fs.openSync(partial, 'w');
    try {
      write(descriptor);
    } finally {
      fs.closeSync(descriptor);
    }
    fs.renameSync(partial, output);
  } catch (error) {
    fs.rmSync(partial, { force: true });
    throw error;
  }
}

// All of `bytes` at the descriptor's position.
export function writeAll(descriptor, bytes) {
  for (let done = 0; done < bytes.length;) done += fs.writeSync(descriptor, bytes, done, bytes.length - done);
}
