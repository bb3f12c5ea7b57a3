// The converter's 1D quantisation of SOG codebooks: the values of all columns pooled, sorted and
// binned (a blend of uniform and quantile bins), 256 centroids placed by dynamic programming over
// the bins to minimise the weighted squared error (weights count^0.5), each value labelled with
// its nearest centroid. The converter tries every split of every bin range, 256 x 1024^2 / 2
// steps (about 2 s a call); the best split only moves right as the range grows, so each level
// is found by divide and conquer over that order in 256 x 1024 x 10 steps, to the same cost.

const BINS = 1024;

// { centroids: Float32Array(k), labels: Uint8Array per column } of `columns` (Float32Arrays of
// equal length).
export function quantize1d(columns, k = 256, alpha = 0.5) {
  const rowCount = columns.length ? columns[0].length : 0;
  const n = rowCount * columns.length;
  const labelsOf = (all) => columns.map((_, i) => all.slice(i * rowCount, (i + 1) * rowCount));
  if (n === 0) return { centroids: new Float32Array(k), labels: columns.map(() => new Uint8Array(rowCount)) };
  const data = new Float32Array(n);
  columns.forEach((column, i) => data.set(column, i * rowCount));
  const sorted = new Float32Array(data).sort();
  const vMin = sorted[0];
  const vMax = sorted[n - 1];
  if (vMax - vMin < 1e-20) return { centroids: new Float32Array(k).fill(vMin), labels: labelsOf(new Uint8Array(n)) };

  const H = Math.min(BINS, n);
  const range = vMax - vMin;
  const iqr = sorted[Math.floor(n * 0.75)] - sorted[Math.floor(n * 0.25)];
  const beta = Math.max(0.5, Math.min(0.999, 1 - iqr / range));
  const counts = new Float64Array(H);
  const sums = new Float64Array(H);
  for (let i = 0; i < n; ++i) {
    const bin = Math.min(H - 1, Math.floor(H * (beta * (i / n) + (1 - beta) * ((sorted[i] - vMin) / range))));
    counts[bin]++;
    sums[bin] += sorted[i];
  }
  const prefW = new Float64Array(H + 1);
  const prefWX = new Float64Array(H + 1);
  const prefWXX = new Float64Array(H + 1);
  let nonEmpty = 0;
  for (let i = 0; i < H; ++i) {
    const center = counts[i] > 0 ? sums[i] / counts[i] : vMin + (i + 0.5) / H * range;
    const weight = counts[i] > 0 ? Math.pow(counts[i], alpha) : 0;
    if (counts[i] > 0) nonEmpty++;
    prefW[i + 1] = prefW[i] + weight;
    prefWX[i + 1] = prefWX[i] + weight * center;
    prefWXX[i + 1] = prefWXX[i] + weight * center * center;
  }
  const centerOf = (i) => (counts[i] > 0 ? sums[i] / counts[i] : vMin + (i + 0.5) / H * range);
  const rangeCost = (a, b) => {
    const w = prefW[b + 1] - prefW[a];
    if (w <= 0) return 0;
    const wx = prefWX[b + 1] - prefWX[a];
    return prefWXX[b + 1] - prefWXX[a] - (wx * wx) / w;
  };
  const rangeMean = (a, b) => {
    const w = prefW[b + 1] - prefW[a];
    return w <= 0 ? (centerOf(a) + centerOf(b)) * 0.5 : (prefWX[b + 1] - prefWX[a]) / w;
  };

  // cost[m][j]: least error of bins 0..j in m centroids; split[m][j]: the last bin of the first m-1.
  const effectiveK = Math.min(k, nonEmpty);
  const INF = 1e30;
  let previous = new Float64Array(H);
  let current = new Float64Array(H);
  for (let j = 0; j < H; ++j) previous[j] = rangeCost(0, j);
  const splits = [null, new Int32Array(H).fill(-1)];
  for (let m = 2; m <= effectiveK; ++m) {
    current.fill(INF);
    const split = new Int32Array(H);
    // Bins j in [lo, hi] whose best split lies in [sLo, sHi].
    const solve = (lo, hi, sLo, sHi) => {
      if (lo > hi) return;
      const j = (lo + hi) >> 1;
      let best = INF;
      let bestS = Math.max(m - 2, sLo);
      for (let s = Math.max(m - 2, sLo); s <= Math.min(j - 1, sHi); ++s) {
        const cost = previous[s] + rangeCost(s + 1, j);
        if (cost < best) {
          best = cost;
          bestS = s;
        }
      }
      current[j] = best;
      split[j] = bestS;
      solve(lo, j - 1, sLo, bestS);
      solve(j + 1, hi, bestS, sHi);
    };
    solve(m - 1, H - 1, m - 2, H - 2);
    splits[m] = split;
    [previous, current] = [current, previous];
  }
  const found = new Float32Array(effectiveK);
  for (let m = effectiveK, j = H - 1; m >= 1; --m) {
    const s = m > 1 ? splits[m][j] : -1;
    found[m - 1] = rangeMean(s + 1, j);
    j = s;
  }
  found.sort();
  const centroids = new Float32Array(k);
  centroids.set(found);
  centroids.fill(found[effectiveK - 1], effectiveK);

  const labels = new Uint8Array(n);
  for (let i = 0; i < n; ++i) {
    const v = data[i];
    let lo = 0;
    let hi = k - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (v < (centroids[mid] + centroids[mid + 1]) * 0.5) hi = mid;
      else lo = mid + 1;
    }
    labels[i] = lo;
  }
  return { centroids, labels: labelsOf(labels) };
}
