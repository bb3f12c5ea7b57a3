#!/usr/bin/env node
// convert-splat: converts one splat PLY file into another splat format for Orvale Tamrik.
//
//   convert-splat.mjs --input IN --output OUT --format FORMAT [--overwrite]
//   convert-splat.mjs --probe-gpu
//   convert-splat.mjs --help
//
// The second form only answers {"gpu": true|false}: whether the GPU-only formats can be written
// here, so the application can say so before anyone picks one. The third prints the usage.
//
// The conversion itself is the pinned splat converter's command line, run as a child, except
// for PLY, Compressed PLY and SPZ of the engine's own PLY layout, and SOG, SOG sidecars and LOD
// without a GPU, which lib/ writes as the converter would, with the SH palette's k-means in the
// bundle's native program bin/sog-palette. The converter chooses its writer from the output file's suffix, so the name
// it is given is made from FORMAT (a user's "scan.ply" chosen as Compressed PLY must still come out compressed); all
// files land in OUT's folder. On success exactly one JSON object {"output": PATH} naming the main
// written file is printed on standard output; on failure one "Error: ..." line goes to standard
// error and the exit status is 1. A missing or empty output is never answered as a success.
// The compressed formats (Compressed PLY, SPZ, SOG, SOG sidecars, LOD) leave out splats with a
// value that is not a finite number, saying how many on standard error.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { killChildren, trackChild } from '../lib/child-processes.mjs';
import { companionPrefix } from '../lib/companion-names.mjs';
import { writeCompressedPly } from '../lib/compressed-ply-writer.mjs';
import { endWithTheApplication } from '../lib/ends-with-application.mjs';
import { moveConvertedFiles } from '../lib/converted-names.mjs';
import { findFiniteSplats, writeKeptSplats } from '../lib/finite-splats.mjs';
import { writeLod } from '../lib/lod-writer.mjs';
import { writePly } from '../lib/ply-writer.mjs';
import { writeSog } from '../lib/sog-writer.mjs';
import { writeSpz } from '../lib/spz-writer.mjs';
import { openStandardPly, plyStorageFormat } from '../lib/standard-ply.mjs';
import { workFolder } from '../lib/work-folder.mjs';

// The converter's suffix per format; `mismatch` names endings that would select another writer.
// `compressed` formats get only the splats whose values are all finite numbers.
const FORMATS = {
  'ply': { suffix: '.ply', mismatch: ['.compressed.ply'] },
  'compressed-ply': { suffix: '.compressed.ply', compressed: true },
  'spz': { suffix: '.spz', compressed: true },
  'glb': { suffix: '.glb' },
  'csv': { suffix: '.csv' },
  'sog': { suffix: '.sog', sog: true, compressed: true },
  'sog-meta': { suffix: 'meta.json', join: '-', mismatch: ['lod-meta.json'], sog: true, compressed: true },
  'lod': { suffix: 'lod-meta.json', join: '-', sog: true, lod: true, compressed: true },
  'voxel': { suffix: '.voxel.json', gpuOnly: 'Voxel export' },
  'image': { suffix: '.webp', gpuOnly: 'Image export' },
};

const USAGE = `Usage:
  convert-splat.mjs --input IN --output OUT --format FORMAT [--overwrite]
  convert-splat.mjs --probe-gpu
  convert-splat.mjs --help

Converts the splat PLY file IN into FORMAT, written in OUT's folder under a name made from OUT
and FORMAT; on success prints {"output": PATH} naming the main written file.

  --input IN         the splat PLY file to convert
  --output OUT       the file to write (its folder must exist)
  --format FORMAT    one of ${Object.keys(FORMATS).join(', ')}
  --overwrite        replace the output if it exists
  --probe-gpu        only print {"gpu": true|false}: whether the GPU-only formats can be written
  --help, -h         print this usage
`;

class ConversionError extends Error {}

function fail(message) {
  throw new ConversionError(message);
}

function parseArguments(argv) {
  const options = { overwrite: false };
  for (let i = 0; i < argv.length; i++) {
    const argument = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) fail(`${argument} needs a value.`);
      return argv[++i];
    };
    switch (argument) {
      case '--input': options.input = value(); break;
      case '--output': options.output = value(); break;
      case '--format': options.format = value(); break;
      case '--overwrite': options.overwrite = true; break;
      case '--help': case '-h': return { help: true };
      default: fail(`Unknown argument ${JSON.stringify(argument)}; see --help for the usage.`);
    }
  }
  for (const name of ['input', 'output', 'format']) {
    if (!options[name]) fail(`Missing --${name}.`);
  }
  if (!Object.hasOwn(FORMATS, options.format)) {
    fail(`Unknown format ${JSON.stringify(options.format)}; expected one of ${Object.keys(FORMATS).join(', ')}.`);
  }
  return options;
}

// The name the converter writes: the requested name when its ending already selects the right
// writer, otherwise the requested name without its known splat endings, with the format's suffix.
const KNOWN_ENDINGS = ['.compressed.ply', 'lod-meta.json', 'meta.json', '.voxel.json', '.ply', '.spz', '.glb', '.csv',
  '.sog', '.webp', '.json'];

function converterFileName(requested, format) {
  const { suffix, join = '', mismatch = [] } = FORMATS[format];
  const selects = (name) => {
    const lower = name.toLowerCase();
    return lower.endsWith(suffix) && !mismatch.some((m) => lower.endsWith(m));
  };
  if (selects(requested)) return requested;
  let stem = requested;
  for (let ending; (ending = KNOWN_ENDINGS.find((e) => stem.toLowerCase().endsWith(e)));) {
    stem = stem.slice(0, stem.length - ending.length);
  }
  stem = stem.replace(/[-.]+$/, '');
  const name = (stem || 'splat') + join + suffix;
  return selects(name) ? name : 'splat' + join + suffix;
}

function run(executable, args) {
  return new Promise((resolve, reject) => {
    const child = trackChild(spawn(executable, args, { stdio: ['ignore', 'pipe', 'pipe'] }));
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (chunk) => { stdout += chunk; });
    child.stderr.setEncoding('utf8').on('data', (chunk) => { stderr += chunk; });
    child.on('error', reject);
    child.on('close', (code, signal) => resolve({ code, signal, stdout, stderr }));
  });
}

// Ends the converter or the palette program with us (the application stops this script when an
// export runs too long), then the script itself, whose exit removes its work folder. Once stopping,
// the work's own failure (a child killed under it) is not reported. The wait is well inside the
// application's two seconds between its SIGTERM and its SIGKILL; the application removes the
// temporary folder it gave the script in any case.
const SIGNAL_NUMBERS = { SIGHUP: 1, SIGINT: 2, SIGTERM: 15 };
const CHILDREN_END_LIMIT_MS = 1000;
let stopping = false;
for (const signal of Object.keys(SIGNAL_NUMBERS)) {
  process.on(signal, () => {
    if (stopping) return;
    stopping = true;
    const exit = () => process.exit(128 + SIGNAL_NUMBERS[signal]);
    setTimeout(exit, CHILDREN_END_LIMIT_MS);
    killChildren().then(exit);
  });
}

function converterPath() {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const cli = path.join(here, '..', 'node_modules', '@playcanvas', 'splat-transform', 'bin', 'cli.mjs');
  if (!fs.existsSync(cli)) fail(`The splat converter is not installed (expected ${cli}); run scripts/setup.`);
  return cli;
}

// Whether WebGPU offers the default adapter, the one the converter's GPU work would ask for. Asked
// here through the converter's own WebGPU binding: asking the converter's command line costs a
// second Node start and its whole bundle's load, most of a second before any work begins.
async function hasGpuAdapter() {
  try {
    const { create } = await import('webgpu');
    return (await create([]).requestAdapter()) !== null;
  } catch {
    return false;
  }
}

// The converter's own complaint, without its stack trace, for our one "Error:" line.
function converterFailure(result) {
  const lines = (result.stderr + '\n' + result.stdout).split(/\r?\n/).map((l) => l.trim()).filter(Boolean);
  for (const line of lines) {
    const match = /(?:^|\s)(?:[A-Za-z]*Error|error):\s*(.+)$/.exec(line);
    if (match && !line.startsWith('at ')) return match[1].trim();
  }
  if (result.signal) return `The splat converter was stopped by ${result.signal}.`;
  return `The splat converter failed with exit status ${result.code}.`;
}

function isNonEmptyFile(file) {
  try {
    const stats = fs.statSync(file);
    return stats.isFile() && stats.size > 0;
  } catch {
    return false;
  }
}

async function main() {
  endWithTheApplication();
  const major = Number(process.versions.node.split('.')[0]);
  if (major < 18) fail(`Node 18 or newer is needed; this is Node ${process.versions.node}.`);
  if (process.argv.length === 3 && process.argv[2] === '--probe-gpu') {
    process.stdout.write(JSON.stringify({ gpu: await hasGpuAdapter() }) + '\n');
    return;
  }
  const options = parseArguments(process.argv.slice(2));
  if (options.help) {
    process.stdout.write(USAGE);
    return;
  }

  const input = path.resolve(options.input);
  if (!isNonEmptyFile(input)) fail(`The input splat file is missing or empty: ${input}`);
  refuseUnreadablePly(input);
  const requested = path.resolve(options.output);
  const folder = path.dirname(requested);
  if (!fs.existsSync(folder) || !fs.statSync(folder).isDirectory()) fail(`The output folder does not exist: ${folder}`);
  const output = path.join(folder, converterFileName(path.basename(requested), options.format));
  if (!options.overwrite && fs.existsSync(output)) fail(`The output already exists: ${output}`);

  const scene = await openScene(input, FORMATS[options.format]);
  try {
    await convert(scene, output, options.format);
  } finally {
    scene.ply?.close();
  }
  answer(output);
}

// The converter reads every PLY's rows as binary little-endian whatever its header says, so an
// ASCII or big-endian file would come out as other numbers than it holds: such a file is refused,
// as the viewer refuses it.
const STORAGE_NAMES = { ascii: 'an ASCII PLY file', binary_big_endian: 'a big-endian binary PLY file' };

function refuseUnreadablePly(input) {
  const storage = plyStorageFormat(input);
  if (storage === null || storage === 'binary_little_endian') return;
  const kind = STORAGE_NAMES[storage] ?? `a PLY file stored as ${JSON.stringify(storage)}`;
  fail(`The splat file is ${kind}; only binary little-endian PLY files can be exported.`);
}

// The scene to convert: { file, ply } with `ply` the engine's own PLY layout of `file` (from
// openStandardPly; null for others, which the converter reads). A file of that layout cut short
// is refused here for every format. For a compressed format another layout is first turned into
// the engine's by the converter, and splats with a value that is not finite are left out, in
// copies in the work folder (the output's folder is the application's, and every file in it is
// installed).
async function openScene(input, format) {
  const original = openStandardPly(input);
  if (!format.compressed) return { file: input, ply: original };
  let scene = { file: input, ply: original };
  try {
    if (!scene.ply) {
      const plain = path.join(workFolder(), 'splats.ply');
      await runConverter([converterPath(), '-q', '-w', input, plain]);
      const converted = openStandardPly(plain);
      if (!converted) return scene;
      scene = { file: plain, ply: converted };
    }
    if (!scene.ply.hasSplatColumns()) return scene;
    const { kept, keep } = findFiniteSplats(scene.ply);
    const count = scene.ply.count;
    if (kept === count) return scene;
    if (kept === 0) {
      fail(`None of the ${count} splats can be exported: every one has a value that is not a finite number (NaN or infinity).`);
    }
    const finite = path.join(workFolder(), 'finite-splats.ply');
    writeKeptSplats(scene.ply, keep, kept, finite);
    scene.ply.close();
    // Not the closed one in `scene` while the copy is opened, which the catch below would close again.
    scene = { file: finite, ply: null };
    scene.ply = openStandardPly(finite);
    process.stderr.write(`Left out ${count - kept} of ${count} splats with a value that is not a finite number (NaN or infinity).\n`);
    return scene;
  } catch (error) {
    scene.ply?.close();
    throw error;
  }
}

// Writes `scene` (from openScene) to `output` in the format named `formatName`.
async function convert(scene, output, formatName) {
  const format = FORMATS[formatName];
  // PLY, Compressed PLY and SPZ of the engine's layout are written here: the converter's splats,
  // several times faster.
  const ownWriter = { 'ply': writePly, 'compressed-ply': writeCompressedPly, 'spz': writeSpz }[formatName];
  if (scene.ply && ownWriter && (await ownWriter(scene.ply, output))) return;

  const cli = converterPath();
  const args = [cli, '-q', '-w'];
  if (format.gpuOnly || format.sog) {
    if (!(await hasGpuAdapter())) {
      if (format.gpuOnly) fail(`${format.gpuOnly} needs a GPU with WebGPU support.`);
      // SOG, its sidecars and LOD are compressed here on the processor; the converter's own
      // processor path takes hours for a trained scene.
      if (scene.ply && (await writeSogOnProcessor(scene.ply, output, formatName))) return;
      args.push('-g', 'cpu');
    }
  }
  args.push(scene.file);
  if (format.lod) args.push('-l', '0');
  const prefix = format.join ? companionPrefix(output, format.suffix) : '';
  if (!prefix) {
    args.push(output);
    await runConverter(args);
    return;
  }
  // The converter names a sidecar's images and a package's chunk folders bare ("means_l.webp",
  // "0_0/"), which another export into the same folder would share: it writes into a folder of
  // its own, and its files are moved beside `output` under the index's prefix made safe for URLs.
  // The converter is given a plain name there: it reads a "\" in a name as a folder and a "?" as
  // a query, and the index's own name is written only by moveConvertedFiles.
  const staged = path.join(fs.mkdtempSync(path.join(workFolder(), 'converted-')), `splat${format.join}${format.suffix}`);
  args.push(staged);
  await runConverter(args);
  moveConvertedFiles(staged, output, prefix);
}

async function runConverter(args) {
  const result = await run(process.execPath, args);
  if (result.code !== 0 || result.signal) {
    if (result.stderr.trim()) process.stderr.write(result.stderr.endsWith('\n') ? result.stderr : result.stderr + '\n');
    fail(converterFailure(result));
  }
}

// SOG, SOG sidecars or LOD of `ply` (the engine's layout) written by lib/ with the converter's
// codec and zip writer; false when it has no splat table.
async function writeSogOnProcessor(ply, output, formatName) {
  const converter = await import('@playcanvas/splat-transform');
  return formatName === 'lod' ? writeLod(ply, output, converter) : writeSog(ply, output, formatName === 'sog', converter);
}

// Prints the one success answer, never for a missing or empty file.
function answer(output) {
  if (!isNonEmptyFile(output)) fail(`The splat converter wrote no output file at ${output}.`);
  process.stdout.write(JSON.stringify({ output }) + '\n');
}

// Ends at once: a loaded WebGPU binding can keep Node's event loop alive after the work is done.
main().then(() => process.exit(0), (error) => {
  if (stopping) return;
  const message = error instanceof ConversionError ? error.message : (error && error.message) || String(error);
  process.stderr.write(`Error: ${message}\n`);
  process.exit(1);
});
