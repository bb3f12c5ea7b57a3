// The names of the files a SOG sidecar index or an LOD package's index has beside it. A web viewer
// loads each of them by its reference in the index, resolved as a URL relative to the index: a
// "#" there starts a fragment, a "?" a query, a "%" an escape, a ":" before any "/" a scheme, and
// leading spaces and tabs are dropped. So the companions are named after the index with every
// ASCII character but letters, digits and "-", "_", ".", "~" made "_" (and a leading "." too,
// which would hide them): the same name is then the file's path and its URL. Characters beyond
// ASCII stay; a URL carries them percent-encoded as UTF-8, which the server decodes to the
// file's name. The index itself keeps the name the person gave it. The application names them
// the same way (app/viewer/splat_export_format.cpp, companionNamePrefix).

import path from 'node:path';

// What the file's name has before `ending` ("scan-" of "scan-meta.json" before "meta.json"); empty
// when the name does not end so.
export function namePrefixBefore(file, ending) {
  const name = path.basename(file);
  return name.toLowerCase().endsWith(ending) ? name.slice(0, name.length - ending.length) : '';
}

// `prefix` with the characters a relative URL would read otherwise made "_".
export function urlSafePrefix(prefix) {
  return prefix.replace(/[\x00-\x7f]/g, (c) => (/[A-Za-z0-9\-_.~]/.test(c) ? c : '_')).replace(/^\./, '_');
}

// The prefix of every companion of the index `file` whose readers know it by `ending`.
export function companionPrefix(file, ending) {
  return urlSafePrefix(namePrefixBefore(file, ending));
}
