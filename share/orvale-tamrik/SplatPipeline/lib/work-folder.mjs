// The script's own temporary folder, made when first asked for and removed however the script
// ends: normally, with an error, or stopped by a signal (whose handler ends it through
// process.exit, where no `finally` runs). A converted or filtered copy of a scene in it is as
// large as the scene.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

let folder = null;

// The folder's path, made on the first call.
export function workFolder() {
  if (!folder) {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'orvale-tamrik-convert-'));
    process.once('exit', removeWorkFolder);
  }
  return folder;
}

// Removes the folder and everything in it; the children that wrote there must have ended.
export function removeWorkFolder() {
  if (!folder) return;
  fs.rmSync(folder, { recursive: true, force: true, maxRetries: 3 });
  folder = null;
}
