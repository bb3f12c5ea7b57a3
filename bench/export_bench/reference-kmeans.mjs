// The conversion script's JavaScript k-means of the SOG SH palette as it was before the palette
// moved into native code, kept for the export benchmark to compare the native clustering's error
// with: a brute-force scan on up to four worker threads, ten rounds, random distinct starts and
// emptied clusters restarted. Its random source is the native one's (splitmix64), so both start
// from the same rows for the same seed.
//
//   node reference-kmeans.mjs POINTS DIMS CLUSTERS SEED
//
// POINTS holds rows of DIMS little-endian floats. Prints {"mse": ..., "seconds": ...}, the mean
// over rows of the squared distance to their centroid.

import fs from 'node:fs';
import os from 'node:os';
import { isMainThread, parentPort, Worker, workerData } from 'node:worker_threads';

const ITERATIONS = 10;

function assignNearest(points, centroids, labels, dims, k, first, end) {
  for (let i = first; i < end; ++i) {
    const p = i * dims;
    let best = Infinity;
    let bestC = 0;
    for (let c = 0; c < k; ++c) {
      const q = c * dims;
      let d = 0;
      for (let e = 0; e < dims; e += 3) {
        const t0 = points[p + e] - centroids[q + e];
        const t1 = points[p + e + 1] - centroids[q + e + 1];
        const t2 = points[p + e + 2] - centroids[q + e + 2];
        d += t0 * t0 + t1 * t1 + t2 * t2;
        if (d >= best) break;
      }
      if (d < best) {
        best = d;
        bestC = c;
      }
    }
    labels[i] = bestC;
  }
}

function splitmix(seed) {
  let state = BigInt.asUintN(64, BigInt(seed));
  const next = () => {
    state = BigInt.asUintN(64, state + 0x9e3779b97f4a7c15n);
    let z = state;
    z = BigInt.asUintN(64, (z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n);
    z = BigInt.asUintN(64, (z ^ (z >> 27n)) * 0x94d049bb133111ebn);
    return z ^ (z >> 31n);
  };
  return { below: (n) => Number((next() * BigInt(n)) >> 64n) };
}

function randomIndices(n, m, random) {
  const chosen = new Set();
  for (let j = n - m; j < n; j++) {
    const t = random.below(j + 1);
    chosen.add(chosen.has(t) ? j : t);
  }
  return [...chosen];
}

async function kmeans(points, count, dims, k, random) {
  const shared = (Type, length) => new Type(new SharedArrayBuffer(length * Type.BYTES_PER_ELEMENT));
  const sharedPoints = shared(Float32Array, count * dims);
  sharedPoints.set(points.subarray(0, count * dims));
  const centroids = shared(Float32Array, k * dims);
  const labels = shared(Uint32Array, count);
  randomIndices(count, k, random).forEach((index, c) => centroids.set(sharedPoints.subarray(index * dims, (index + 1) * dims), c * dims));
  const workerCount = Math.max(1, Math.min(4, os.availableParallelism() - 1, Math.ceil(count / 256)));
  const share = Math.ceil(count / workerCount);
  const workers = Array.from({ length: workerCount }, (_, w) => new Worker(new URL(import.meta.url), {
    workerData: { points: sharedPoints.buffer, centroids: centroids.buffer, labels: labels.buffer, dims,
      first: w * share, end: Math.min(count, (w + 1) * share) },
  }));
  const assign = () => Promise.all(workers.map((worker) => new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.postMessage(k);
  })));
  const sums = new Float64Array(k * dims);
  const sizes = new Uint32Array(k);
  try {
    for (let step = 0; step < ITERATIONS; ++step) {
      await assign();
      sums.fill(0);
      sizes.fill(0);
      for (let i = 0; i < count; ++i) {
        const c = labels[i];
        sizes[c]++;
        for (let e = 0; e < dims; ++e) sums[c * dims + e] += sharedPoints[i * dims + e];
      }
      for (let c = 0; c < k; ++c) {
        if (sizes[c] === 0) {
          const index = random.below(count);
          centroids.set(sharedPoints.subarray(index * dims, (index + 1) * dims), c * dims);
        } else {
          for (let e = 0; e < dims; ++e) centroids[c * dims + e] = sums[c * dims + e] / sizes[c];
        }
      }
    }
  } finally {
    await Promise.all(workers.map((worker) => worker.terminate()));
  }
  return { centroids, labels };
}

if (isMainThread) {
  const [file, dimsText, clustersText, seedText] = process.argv.slice(2);
  const dims = Number(dimsText);
  const k = Number(clustersText);
  const bytes = fs.readFileSync(file);
  const points = new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
  const count = points.length / dims;
  const start = process.hrtime.bigint();
  const { centroids, labels } = await kmeans(points, count, dims, k, splitmix(seedText));
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  let total = 0;
  for (let i = 0; i < count; ++i) {
    for (let e = 0; e < dims; ++e) {
      const d = points[i * dims + e] - centroids[labels[i] * dims + e];
      total += d * d;
    }
  }
  process.stdout.write(JSON.stringify({ mse: total / count, seconds }) + '\n');
} else {
  const { points, centroids, labels, dims, first, end } = workerData;
  const pointArray = new Float32Array(points);
  const centroidArray = new Float32Array(centroids);
  const labelArray = new Uint32Array(labels);
  parentPort.on('message', (k) => {
    assignNearest(pointArray, centroidArray, labelArray, dims, k, first, end);
    parentPort.postMessage('done');
  });
}
