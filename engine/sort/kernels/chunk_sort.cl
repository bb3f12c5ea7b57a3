#pragma OPENCL FP_CONTRACT OFF

// The sort and prefix sum for CPU devices: one invocation per chunk of consecutive elements,
// each running a plain loop (a CPU runs an invocation as ordinary code; work-group barriers
// would only add loops over the invocations). A sort pass takes a digit of up to 12 bits:
//   count:   invocation c counts the digits of its chunk into column c of table[digit * C + c];
//   scatter: invocation c finds the exclusive start of its column for every digit by summing
//            the table itself, then moves its chunk's pairs, in order, to those starts.
// Equal digits keep their order (chunks in order, positions in order inside a chunk), so the
// passes together are a stable LSD radix sort. The live element count is read from the device,
// so one dispatch shape serves host-held and device-held counts; chunk c covers
// [c * n / C, (c + 1) * n / C).
//
// Each scatter invocation reads the whole table (bins x C words, at most 32 Ki by the host's
// choice of C) where a separate scan would read it once: on a CPU device the redundant sums run
// on every core at once in a few microseconds, while a scan of its own is a serial loop on one
// core plus one more dispatch, whose start-up costs more than the sums.
#define CHUNK_MAX_BINS 4096u

inline uint chunk_begin(uint c, uint n, uint chunks) { return (uint)(((ulong)c * n) / chunks); }

// What invocation c of a sort pass walks: its positions and the digit mask.
typedef struct {
  uint begin, end, bins, mask;
} ChunkPass;

inline ChunkPass chunk_pass(uint c, uint n, uint chunks, uint digit_bits) {
  ChunkPass p;
  p.begin = chunk_begin(c, n, chunks);
  p.end = chunk_begin(c + 1u, n, chunks);
  p.bins = 1u << digit_bits;
  p.mask = p.bins - 1u;
  return p;
}

VRENNA_KERNEL void chunk_count_kernel(__global const uint* num_keys_arr, __global const uint* keys,
                                      __global uint* table, uint chunks, uint shift, uint digit_bits) {
  __local uint hist[CHUNK_MAX_BINS];
  const uint c = vrenna_group_linear_id();
  if (c >= chunks) return;
  const ChunkPass p = chunk_pass(c, num_keys_arr[0], chunks, digit_bits);
  for (uint b = 0u; b < p.bins; ++b) hist[b] = 0u;
  for (uint i = p.begin; i < p.end; ++i) hist[(keys[i] >> shift) & p.mask] += 1u;
  for (uint b = 0u; b < p.bins; ++b) table[b * chunks + c] = hist[b];
}

VRENNA_KERNEL void chunk_scatter_kernel(__global const uint* num_keys_arr, __global const uint* keys,
                                        __global const uint* values, __global const uint* table,
                                        __global uint* out_keys, __global uint* out_values, uint chunks,
                                        uint shift, uint digit_bits) {
  __local uint next[CHUNK_MAX_BINS];
  const uint c = vrenna_group_linear_id();
  if (c >= chunks) return;
  const ChunkPass p = chunk_pass(c, num_keys_arr[0], chunks, digit_bits);
  uint base = 0u;
  for (uint b = 0u; b < p.bins; ++b) {
    __global const uint* row = table + b * chunks;
    uint before = 0u, total = 0u;
    for (uint k = 0u; k < chunks; ++k) {
      const uint v = row[k];
      before += k < c ? v : 0u;
      total += v;
    }
    next[b] = base + before;
    base += total;
  }
  for (uint i = p.begin; i < p.end; ++i) {
    const uint key = keys[i];
    const uint dest = next[(key >> shift) & p.mask]++;
    out_keys[dest] = key;
    out_values[dest] = values[i];
  }
}

// The prefix sum's value at position i: the input itself, or with GATHER the input at index[i]
// (0 for an index past the input's length, as the tensor gather gives), so that the sum of
// gathered values needs no gathered copy and no dispatch to make it.
#ifndef GATHER
#define GATHER 0
#endif
inline uint chunk_value(__global const uint* input, uint input_len, __global const uint* index, uint i) {
#if GATHER
  const uint s = index[i];
  return s < input_len ? input[s] : 0u;
#else
  return input[i];
#endif
}

// Prefix sum, first step: the total of every chunk (wrapping modulo 2^32).
VRENNA_KERNEL void chunk_total_kernel(__global const uint* input, uint input_len, __global const uint* index, uint n,
                                      __global uint* totals, uint chunks) {
  const uint c = vrenna_group_linear_id();
  if (c >= chunks) return;
  uint acc = 0u;
  const uint end = chunk_begin(c + 1u, n, chunks);
  for (uint i = chunk_begin(c, n, chunks); i < end; ++i) acc += chunk_value(input, input_len, index, i);
  totals[c] = acc;
}

// Prefix sum, second step: the inclusive scan of every chunk from its start, the sum of the
// totals of the chunks before it (at most 64, summed here rather than in a dispatch of its own).
VRENNA_KERNEL void chunk_inclusive_scan_kernel(__global const uint* input, uint input_len, __global const uint* index,
                                               uint n, __global const uint* totals, __global uint* output,
                                               uint chunks) {
  const uint c = vrenna_group_linear_id();
  if (c >= chunks) return;
  uint acc = 0u;
  for (uint k = 0u; k < c; ++k) acc += totals[k];
  const uint end = chunk_begin(c + 1u, n, chunks);
  for (uint i = chunk_begin(c, n, chunks); i < end; ++i) {
    acc += chunk_value(input, input_len, index, i);
    output[i] = acc;
  }
}

// Small arrays: the whole sort in one invocation, 8-bit digits, one dispatch instead of two a
// pass (the chunked sort of so few keys has a single chunk, so it runs on one core too). The passes alternate between the outputs and the scratch
// pair so that the last one writes the outputs; the last digit is cut to `sorted_bits`.
VRENNA_KERNEL void single_sort_kernel(__global const uint* num_keys_arr, __global const uint* keys,
                                      __global const uint* values, __global uint* out_keys,
                                      __global uint* out_values, __global uint* scratch_keys,
                                      __global uint* scratch_values, uint sorted_bits) {
  __local uint next[256];
  if (vrenna_group_linear_id() != 0u) return;
  const uint n = num_keys_arr[0];
  const uint passes = (sorted_bits + 7u) / 8u;
  __global const uint* src_keys = keys;
  __global const uint* src_values = values;
  for (uint pass = 0u; pass < passes; ++pass) {
    const bool to_out = ((passes - 1u - pass) % 2u) == 0u;
    __global uint* dst_keys = to_out ? out_keys : scratch_keys;
    __global uint* dst_values = to_out ? out_values : scratch_values;
    const uint shift = 8u * pass;
    const uint mask = (1u << min(8u, sorted_bits - shift)) - 1u;
    for (uint b = 0u; b < 256u; ++b) next[b] = 0u;
    for (uint i = 0u; i < n; ++i) next[(src_keys[i] >> shift) & mask] += 1u;
    uint acc = 0u;
    for (uint b = 0u; b < 256u; ++b) {
      const uint count = next[b];
      next[b] = acc;
      acc += count;
    }
    for (uint i = 0u; i < n; ++i) {
      const uint key = src_keys[i];
      const uint dest = next[(key >> shift) & mask]++;
      dst_keys[dest] = key;
      dst_values[dest] = src_values[i];
    }
    src_keys = dst_keys;
    src_values = dst_values;
  }
}
