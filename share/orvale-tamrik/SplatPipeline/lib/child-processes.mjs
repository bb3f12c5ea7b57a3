// The script's running child processes, ended with it: the application stops the script when an
// export runs too long, and a converter or palette program left behind would run on for minutes.

const running = new Set();

export function trackChild(child) {
  running.add(child);
  child.once('close', () => running.delete(child));
  child.once('error', () => running.delete(child));
  return child;
}

export function killChildren() {
  for (const child of running) child.kill('SIGKILL');
}
