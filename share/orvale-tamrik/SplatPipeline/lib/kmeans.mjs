// k-means of the SOG SH palette, as the converter clusters it (random distinct starting points,
// ten rounds of nearest-centroid assignment and averaging, an empty cluster restarted at a random
// point), with the assignment, nearly all of the work, shared out to worker threads.

import os from 'node:os';
import { Worker } from 'node:worker_threads';

const ITERATIONS = 10;

// Labels of points [first, end) (rows of `dims` in `points`) with their nearest of `k` centroids.
export function assignNearest(points, centroids, labels, dims, k, first, end) {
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

// m distinct random indices below n (Floyd's method).
function randomIndices(n, m) {
  const chosen = new Set();
  for (let j = n - m; j < n; j++) {
    const t = Math.floor(Math.random() * (j + 1));
    chosen.add(chosen.has(t) ? j : t);
  }
  return [...chosen];
}

// { centroids (k rows of dims), centroidCount, labels } of `count` rows of `dims` (a multiple of 3)
// in `points`; with fewer points than clusters every point is its own centroid.
export async function kmeans(points, count, dims, k) {
  if (count < k) {
    return { centroids: points.slice(), centroidCount: count, labels: Uint32Array.from({ length: count }, (_, i) => i) };
  }
  const shared = (Type, length) => new Type(new SharedArrayBuffer(length * Type.BYTES_PER_ELEMENT));
  const sharedPoints = shared(Float32Array, count * dims);
  sharedPoints.set(points.subarray(0, count * dims));
  const centroids = shared(Float32Array, k * dims);
  const labels = shared(Uint32Array, count);
  randomIndices(count, k).forEach((index, c) => centroids.set(sharedPoints.subarray(index * dims, (index + 1) * dims), c * dims));

  const workerCount = Math.max(1, Math.min(4, os.availableParallelism() - 1, Math.ceil(count / 256)));
  const share = Math.ceil(count / workerCount);
  const workers = Array.from({ length: workerCount }, (_, w) => new Worker(new URL('./kmeans-worker.mjs', import.meta.url), {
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
          const index = Math.floor(Math.random() * count);
          centroids.set(sharedPoints.subarray(index * dims, (index + 1) * dims), c * dims);
        } else {
          for (let e = 0; e < dims; ++e) centroids[c * dims + e] = sums[c * dims + e] / sizes[c];
        }
      }
    }
  } finally {
    await Promise.all(workers.map((worker) => worker.terminate()));
  }
  return { centroids, centroidCount: k, labels };
}
