// The script ends with the application that started it, however the application ended. The
// application holds the other end of the script's standard input and never writes to it: when
// the application goes (a kill included, which runs none of its own clean-up) the input reads end
// of file. A worker thread of its own waits for that, so the end is noticed at once even while the
// script's own thread is deep in a long computation, and it ends the script's process
// group, the converter and the palette program the script started with it. Started only when the
// input is such a stream: a person running the script from a terminal keeps their input.

import fs from 'node:fs';
import { Worker } from 'node:worker_threads';

const WATCH = `
const net = require('node:net');
const input = new net.Socket({ fd: 0, readable: true, writable: false });
let ended = false;
const end = () => {
  if (ended) return;
  ended = true;
  // The group first (the script leads it when the application started it), else the script alone.
  try {
    process.kill(-process.pid, 'SIGKILL');
  } catch {
    process.kill(process.pid, 'SIGKILL');
  }
};
input.on('end', end);
input.on('error', end);
input.on('close', end);
input.resume();
`;

export function endWithTheApplication() {
  let input;
  try {
    input = fs.fstatSync(0);
  } catch {
    return;
  }
  if (!input.isFIFO() && !input.isSocket()) return;
  new Worker(WATCH, { eval: true }).unref();
}
