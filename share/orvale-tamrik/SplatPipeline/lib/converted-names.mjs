// Gives the files the converter wrote for a SOG sidecar export or an LOD package the name of their
// index. The converter names them bare ("means_l.webp", "0_0/meta.json"), so two exports into one
// folder would write over each other's: it writes into a folder of its own, and from there every
// file goes beside the index with the index's prefix ("scan-" of "scan-meta.json"), the index's
// references renamed to match. Our own writers name them so from the start.

import fs from 'node:fs';
import path from 'node:path';

import { writeAll, writeThroughPartial } from './partial-file.mjs';

// The index's references to files beside it: the images of a SOG meta file ("files" lists), the
// chunk files and the environment of an LOD index.
function renameReferences(value, rename) {
  if (Array.isArray(value)) return value.map((item) => renameReferences(item, rename));
  if (value === null || typeof value !== 'object') return value;
  const renamed = {};
  for (const [key, item] of Object.entries(value)) {
    if ((key === 'files' || key === 'filenames') && Array.isArray(item) && item.every((name) => typeof name === 'string')) {
      renamed[key] = item.map(rename);
    } else if (key === 'environment' && typeof item === 'string') {
      renamed[key] = rename(item);
    } else {
      renamed[key] = renameReferences(item, rename);
    }
  }
  return renamed;
}

// Moves `from` to `to` (a file or a folder), across file systems too; what was at `to` is removed
// first (an earlier export under the same name).
function moveItem(from, to) {
  fs.rmSync(to, { recursive: true, force: true });
  try {
    fs.renameSync(from, to);
  } catch (error) {
    if (error.code !== 'EXDEV') throw error;
    fs.cpSync(from, to, { recursive: true, verbatimSymlinks: true, errorOnExist: true });
    fs.rmSync(from, { recursive: true, force: true });
  }
}

// Moves the converter's files of the index `staged` (alone in its folder with them) beside
// `output` with `prefix` before each name, and writes the index as `output`, last, so that a run
// that fails on the way leaves no index that looks whole.
export function moveConvertedFiles(staged, output, prefix) {
  const stage = path.dirname(staged);
  const folder = path.dirname(output);
  const entries = fs.readdirSync(stage).filter((name) => name !== path.basename(staged));
  const rename = (reference) => {
    const [first, ...rest] = reference.split('/');
    if (!entries.includes(first)) throw new Error(`The splat converter's index names a file it did not write: ${reference}`);
    return [prefix + first, ...rest].join('/');
  };
  const index = renameReferences(JSON.parse(fs.readFileSync(staged, 'utf8')), rename);
  for (const name of entries) moveItem(path.join(stage, name), path.join(folder, prefix + name));
  const bytes = new TextEncoder().encode(JSON.stringify(index));
  writeThroughPartial(output, (descriptor) => writeAll(descriptor, bytes));
}
