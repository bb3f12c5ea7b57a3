// The names of the files a SOG sidecar index or an LOD package's index has beside it. A web viewer
// loads each of them by its reference in the index, resolved as a URL relative to the index: a
// "#" there starts a fragment, a "?" a query, a "%" an escape, a ":" before any "/" a scheme, and
// leading spaces and tabs are dropped. So the companions are named after the index with every
// ASCII character but letters, digits and "-", "_", ".", "~" made "_" (and a leading "." too,
// which would hide them): the same name is then the file's path and its URL. Characters beyond
// ASCII stay; a URL carries them percent-encoded as UTF-8, which the server decodes to the
// file's name. The index itself keeps the name the person gave it.
//
// Made safe, two names can meet ("scan 1" and "scan_1"), and two exports into one folder would
// write each other's companions. So a prefix that had characters replaced gets "~" and the first
// eight hexadecimal digits of the SHA-256 of the index's name (its UTF-8 bytes) in place of its
// last "-": "scan 1-meta.json" has "scan_1~1a2b3c4d-means_l.webp" beside it, "scan_1-meta.json"
// keeps "scan_1-means_l.webp". A prefix with nothing replaced stays as it is, so exports written
// before keep their names. The application names them the same way
// (app/viewer/splat_export_format.cpp, companionNamePrefix).

import { createHash } from 'node:crypto';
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

// The short digest that sets apart the companions of indexes whose names meet once made safe.
export function indexNameDigest(name) {
  return createHash('sha256').update(name, 'utf8').digest('hex').slice(0, 8);
}

// The prefix of every companion of the index `file` whose readers know it by `ending`.
export function companionPrefix(file, ending) {
  const prefix = namePrefixBefore(file, ending);
  const safe = urlSafePrefix(prefix);
  if (safe === prefix) return prefix;
  return `${safe.replace(/-$/, '')}~${indexNameDigest(path.basename(file))}-`;
}
