// The assignment step of the SOG k-means for one share of the points: each point's nearest
// centroid, reading the points and centroids from shared memory and writing the labels there.

import { parentPort, workerData } from 'node:worker_threads';

import { assignNearest } from './kmeans.mjs';

const { points, centroids, labels, dims, first, end } = workerData;
const pointArray = new Float32Array(points);
const centroidArray = new Float32Array(centroids);
const labelArray = new Uint32Array(labels);
parentPort.on('message', (k) => {
  assignNearest(pointArray, centroidArray, labelArray, dims, k, first, end);
  parentPort.postMessage('done');
});
