// The script's running child processes, ended with it: the application stops the script when an
// export runs too long, and a converter or palette program left behind would run on for minutes.

const running = new Map();

export function trackChild(child) {
  const ended = new Promise((resolve) => {
    child.once('close', resolve);
    child.once('error', resolve);
  });
  running.set(child, ended);
  ended.then(() => running.delete(child));
  return child;
}

// Kills every running child; settles once they have all ended, so that nothing of theirs is still
// being written when their files are removed.
export function killChildren() {
  for (const child of running.keys()) child.kill('SIGKILL');
  return Promise.all(running.values());
}
