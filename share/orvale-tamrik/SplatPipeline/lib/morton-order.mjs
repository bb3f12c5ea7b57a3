// The converter's Morton order of splats, which the compressed formats store them in.

// Runs of equal codes longer than this are ordered again within their own bounds.
const BUCKET_LIMIT = 256;

// Indices sorted by the Morton code of their position in the bounds of the set; buckets of more
// than 256 equal codes are sorted again within their own bounds.
export function sortMortonOrder(cx, cy, cz, indices) {
  const part1By2 = (v) => {
    v &= 0x000003ff;
    v = (v ^ (v << 16)) & 0xff0000ff;
    v = (v ^ (v << 8)) & 0x0300f00f;
    v = (v ^ (v << 4)) & 0x030c30c3;
    v = (v ^ (v << 2)) & 0x09249249;
    return v;
  };
  const generate = (part) => {
    if (part.length === 0) return;
    let mx = Infinity, my = Infinity, mz = Infinity, Mx = -Infinity, My = -Infinity, Mz = -Infinity;
    for (let i = 0; i < part.length; ++i) {
      const ri = part[i];
      const x = cx[ri], y = cy[ri], z = cz[ri];
      if (x < mx) mx = x;
      if (x > Mx) Mx = x;
      if (y < my) my = y;
      if (y > My) My = y;
      if (z < mz) mz = z;
      if (z > Mz) Mz = z;
    }
    const xlen = Mx - mx, ylen = My - my, zlen = Mz - mz;
    if (!isFinite(xlen) || !isFinite(ylen) || !isFinite(zlen)) return;
    if (xlen === 0 && ylen === 0 && zlen === 0) return;
    const xmul = xlen === 0 ? 0 : 1024 / xlen;
    const ymul = ylen === 0 ? 0 : 1024 / ylen;
    const zmul = zlen === 0 ? 0 : 1024 / zlen;
    const morton = new Uint32Array(part.length);
    for (let i = 0; i < part.length; ++i) {
      const ri = part[i];
      const ix = Math.min(1023, (cx[ri] - mx) * xmul) >>> 0;
      const iy = Math.min(1023, (cy[ri] - my) * ymul) >>> 0;
      const iz = Math.min(1023, (cz[ri] - mz) * zmul) >>> 0;
      morton[i] = (part1By2(iz) << 2) + (part1By2(iy) << 1) + part1By2(ix);
    }
    const order = new Uint32Array(part.length);
    for (let i = 0; i < order.length; i++) order[i] = i;
    order.sort((a, b) => morton[a] - morton[b]);
    const previous = part.slice();
    for (let i = 0; i < part.length; ++i) part[i] = previous[order[i]];
    let start = 0;
    let end = 1;
    while (start < part.length) {
      while (end < part.length && morton[order[end]] === morton[order[start]]) ++end;
      if (end - start > BUCKET_LIMIT) generate(part.subarray(start, end));
      start = end;
    }
  };
  generate(indices);
}
